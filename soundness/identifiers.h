// Every identifier an error or a warning of the project carries ("vondrel:DOMAIN:NAME"), with its
// domain and what it means: the one catalogue that the sources and the documentation's list
// (docs/errors.md) are checked against, so that an identifier is never raised without being
// documented, nor documented once nothing raises it.
#pragma once

#include <string_view>

namespace vondrel::soundness {

// A domain: the middle part of the identifiers of one kind of fault, and who raises them.
struct IdentifierDomain {
  // Holds the bare middle part, without the "vondrel:" prefix or a colon, so it compares directly
  // with what domainOf returns: "file" here matches the result for "vondrel:file:parse". It is a
  // view and owns no characters. The table's rows view string literals, which live as long as the
  // program; a row built from a temporary string would be left pointing at freed text.
  std::string_view name;
  // Prose for a reader of the catalogue. Neither function of this header looks at it, so its
  // wording can change without changing what findIdentifier or domainOf returns.
  std::string_view meaning;
};

// The rows stand in the order in which the domains first appear in kIdentifiers, and each domain
// used there has its row here. Only the text of the middle part links the two tables: an
// identifier of a new domain needs a row added here as well, at the matching place. The array
// takes its length from its rows, so no count has to be kept in step, and inline makes it one
// object shared by all the sources that include the header.
inline constexpr IdentifierDomain kIdentifierDomains[] = {
    {"usage", "the tool's command line: an option, a value or an argument it refuses (exit status 2)"},
    {"file", "reading a system file or an input file, and writing an output file"},
    {"system", "a system that cannot be evaluated, as the core entry refuses it and `vondrel check` lists it"},
    {"lint", "a likely mistake in a system that does not stop its evaluation (`vondrel check` warns)"},
    {"evaluate", "an evaluation's arguments or a method's result the core entry refuses"},
    {"diagnostic", "the three diagnostics the core reports, as warnings or as errors"},
    {"array", "a variable-size array of the module grown beyond its limit"},
    {"host", "the standalone host: values, their checks, named functions, contexts, the plug-in"},
    {"internal", "a fault of the program itself, never of its input"},
    {"api", "the C++ API's own refusals of how it is called"},
    {"build", "a system built in code (SystemBuilder): a variable, term or rule refused as it is added"},
    {"name", "a variable or term name that a view of a system was given and the system does not have"},
    {"surface", "the grid of a control surface"},
    {"explain", "the row that an explanation was given"},
    {"convert", "a system read from or written to FLL or FCL"},
    {"plot", "`vondrel plot`'s drawing in Python"},
    {"tune", "learning a system from data: the examples, the start, the options and the run"},
    {"export", "a system written as a standalone C controller (`vondrel export-c`, System::toC)"},
    {"python", "the Python binding's own refusals"},
    {"option", "a Python option worth a warning"},
};

// One identifier and what it means.
struct IdentifierEntry {
  // The whole identifier, prefix included, because findIdentifier compares the complete text,
  // letter case too. The constants in soundness/system_rules.h, such as kNoInputs for
  // "vondrel:system:noInputs", spell the same text a second time and do not refer to this table,
  // so a renamed identifier must be changed in both places or its lookup gives null.
  std::string_view identifier;
  // Describes the kind of fault in general. The words for one occurrence, with its place and
  // numbers, are formed where the problem is found: for "vondrel:system:shortAntecedent"
  // checkReferences names the rule and both counts. A long meaning may be split over several
  // adjacent literals, which the language joins with nothing between them, so the space before a
  // closing quote has to stay and no comma may come between the pieces.
  std::string_view meaning;
};

// Each identifier must stand here once: findIdentifier returns the first match, so a second row
// with the same text would never be found. Only the full text has to be unique, and the same last
// part may recur in different domains, as "manySamples" does under usage and option and
// "reentrantCall" under api and python. Rows are grouped by domain for the reader; the lookup does
// not depend on their order. Where one condition can be a warning or an error, as with
// NoRuleFired, each form has its own row, told apart by the prefix warn or err.
inline constexpr IdentifierEntry kIdentifiers[] = {
    {"vondrel:usage:unknownCommand", "a command the tool does not have"},
    {"vondrel:usage:unknownOption", "an option the command does not take"},
    {"vondrel:usage:missingValue", "an option given without its value"},
    {"vondrel:usage:missingArgument", "a file or a name the command needs is missing"},
    {"vondrel:usage:extraArgument", "more arguments than the command takes"},
    {"vondrel:usage:badValue", "an option's value that is not one it takes"},
    {"vondrel:usage:badArgument", "an argument the plot command's Python part refuses"},
    {"vondrel:usage:conflict", "options that exclude each other"},
    {"vondrel:usage:unknownFormat", "a file whose format its name does not tell (convert)"},
    {"vondrel:usage:outputIsInput", "an output file that is one of the files being read"},
    {"vondrel:usage:manySamples", "a warning: more samples than single-precision sums keep accurate"},
    {"vondrel:file:notFound", "a file that cannot be opened or read"},
    {"vondrel:file:parse", "a system file that is not JSON, or nests too deep"},
    {"vondrel:file:encoding", "a file in another encoding than UTF-8 (UTF-16, a byte-order mark)"},
    {"vondrel:file:unknownField", "a field the system file's structure does not have"},
    {"vondrel:file:duplicateField", "a field given twice in one object"},
    {"vondrel:file:missingField", "a required field that is missing"},
    {"vondrel:file:badType", "a system type other than exactly \"mamdani\" or \"sugeno\""},
    {"vondrel:file:badValue", "a value of the wrong kind or size in a system file"},
    {"vondrel:file:badRule", "a rule text that the numeric form of a rule cannot express"},
    {"vondrel:file:badCsv", "a malformed line of a CSV input"},
    {"vondrel:file:badNpy", "a .npy file that is not a 2-D float32 or float64 array"},
    {"vondrel:file:noInput", "nothing at all on standard input"},
    {"vondrel:file:columnCount", "an input without a header that does not have one column per input"},
    {"vondrel:file:columnNames", "a header that does not name every input once and nothing else, or lacks a column asked for"},
    {"vondrel:file:noHeader", "a table of examples without a first line of column names (tune)"},
    {"vondrel:file:noRows", "a table of examples with a header but no rows (tune)"},
    {"vondrel:file:outOfMemory", "a file too large to be read in the memory available"},
    {"vondrel:file:write", "an output that cannot be written"},
    {"vondrel:system:noInputs", "a system without inputs"},
    {"vondrel:system:noRules", "a Mamdani system without rules"},
    {"vondrel:system:shortAntecedent", "an antecedent with fewer entries than the system has inputs"},
    {"vondrel:system:shortConsequent", "a consequent with fewer entries than the system has outputs"},
    {"vondrel:system:badAntecedent", "an antecedent entry that names no membership function of its input"},
    {"vondrel:system:badConsequent", "a consequent entry that names no membership function of its output"},
    {"vondrel:system:tooFewParameters", "a membership function with fewer parameters than its type reads"},
    {"vondrel:system:badParameters", "a parameter row that one of the host's own membership functions refuses"},
    {"vondrel:system:rangeOverflow",
     "an output range whose bounds, or their sum (the middle that a row in which no rule fires takes), are beyond "
     "single precision, or a Mamdani output range whose width or sample points are"},
    {"vondrel:system:unknownMembershipType", "a membership function type neither built in nor a function of the host"},
    {"vondrel:system:unknownMethod", "a method neither built in nor a function of the host"},
    {"vondrel:system:badField", "a field of the host structure of the wrong class or size"},
    {"vondrel:system:badMembershipResult", "a host-evaluated membership function that returned a value it may not"},
    {"vondrel:lint:range", "a reversed or zero-width range"},
    {"vondrel:lint:type", "a type other than exactly \"mamdani\" or \"sugeno\" (evaluated as Sugeno), or a Sugeno output "
                          "term neither \"constant\" nor \"linear\" (evaluated as linear, and named when the system is loaded)"},
    {"vondrel:lint:parameterOrder", "parameters out of their natural order"},
    {"vondrel:lint:extraParameters", "more parameters than the type reads"},
    {"vondrel:lint:duplicateName", "two variables, or two terms of one variable, with one name"},
    {"vondrel:lint:weight", "a rule weight outside [0, 1]"},
    {"vondrel:lint:connection", "a connection other than 1 (and) or 2 (or)"},
    {"vondrel:lint:fractionalEntry", "an antecedent or consequent entry that is not a whole number"},
    {"vondrel:lint:unusedTerm", "a term that no rule uses"},
    {"vondrel:lint:unusedInput", "an input that no rule reads"},
    {"vondrel:lint:unusedOutput", "an output that no rule sets"},
    {"vondrel:evaluate:tooFewInputColumns", "an input matrix with fewer columns than the system has inputs"},
    {"vondrel:evaluate:badNumSamples", "a number of samples the core cannot sample an output range with"},
    {"vondrel:evaluate:badMethodResult", "an implication or aggregation method that returned fewer values than samples"},
    {"vondrel:diagnostic:diagVondrel_OutOfRangeInput", "an input outside its range"},
    {"vondrel:diagnostic:warnVondrel_NoRuleFired", "a row in which no rule fired (a warning)"},
    {"vondrel:diagnostic:errVondrel_NoRuleFired", "a row in which no rule fired (an error)"},
    {"vondrel:diagnostic:warnVondrel_ZeroMembershipValue", "an empty aggregated output set (a warning)"},
    {"vondrel:diagnostic:errVondrel_ZeroMembershipValue", "an empty aggregated output set (an error)"},
    {"vondrel:array:tooLarge", "an array of the module grown beyond 2^31 - 1 elements"},
    {"vondrel:host:wrongClass", "a host value of another class than a check expects"},
    {"vondrel:host:wrongSize", "a host value of another size than a check expects (a function's result too)"},
    {"vondrel:host:complexValue", "a complex host value where a real one is expected"},
    {"vondrel:host:wrongFields", "a structure with other fields than a check expects"},
    {"vondrel:host:noSuchField", "a field or element that is absent"},
    {"vondrel:host:badConversion", "a conversion between classes that is impossible"},
    {"vondrel:host:badDimensions", "negative extents, or more elements than fit in memory"},
    {"vondrel:host:badArgument", "a built-in host function given inputs it cannot take"},
    {"vondrel:host:badFormat", "a format the host's \"sprintf\" refuses"},
    {"vondrel:host:undefinedFunction", "a function name the host does not know"},
    {"vondrel:host:tooFewResults", "a function that returned fewer results than were asked for"},
    {"vondrel:host:functionFailed", "a function that failed with an exception of its own (kept as the cause)"},
    {"vondrel:host:badHandle", "a handle that is not a live array handle of the context"},
    {"vondrel:host:badContext", "a context that is not live, or a malformed record"},
    {"vondrel:host:badScope", "a cleanup scope left that was never entered"},
    {"vondrel:host:badBuffer", "a buffer that is not a live allocation of the module"},
    {"vondrel:host:badSerializedArray", "serialised bytes that are not an array the host wrote"},
    {"vondrel:host:badPlugin", "a plug-in module file that cannot be loaded or lacks an entry"},
    {"vondrel:host:notBuilt", "an entry of the module that was not built"},
    {"vondrel:host:outOfMemory", "an allocation that failed"},
    {"vondrel:host:unnamedError", "an error the module raised without an identifier"},
    {"vondrel:host:internal", "the host failed unexpectedly"},
    {"vondrel:internal:badCount", "an output function count that disagrees with the system's outputs"},
    {"vondrel:internal:planBuffers", "the fast path's buffers could not be planned"},
    {"vondrel:internal:badBlock", "a prepared call run without its block of rows or room for its outputs"},
    {"vondrel:internal:unexpected", "an exception the tool did not expect"},
    {"vondrel:api:badInputs", "input values whose count is not rows times columns, or too many of them"},
    {"vondrel:api:badOptions", "an option out of its range (a negative thread count)"},
    {"vondrel:api:badOutputs", "an output span whose size is not rows times outputs"},
    {"vondrel:api:interrupted", "an evaluation stopped because its caller asked it to (Ctrl-C in Python)"},
    {"vondrel:api:noSuchResult", "a result the evaluation was not asked for, or an unknown result name"},
    {"vondrel:api:noSuchVariable", "a variable index past the system's variables"},
    {"vondrel:api:reentrantCall", "an evaluation started from inside a function that an evaluation runs"},
    {"vondrel:api:unsoundSystem", "a refused system without problems listed"},
    {"vondrel:api:readOnly", "an array passed to a function that the function tried to change"},
    {"vondrel:api:reservedName", "a function given the name of one of the host's own"},
    {"vondrel:build:badName", "a variable, term or method name a built system cannot use (empty, or not one a rule text can name)"},
    {"vondrel:build:duplicateName", "a variable name given twice, or a term name twice in one variable, of a built system"},
    {"vondrel:build:badRange", "a built variable's range that is not finite or whose lower end is not below its upper one"},
    {"vondrel:build:badType", "a built system's type other than \"mamdani\" or \"sugeno\", an empty membership type, a Sugeno output level other than constant or linear"},
    {"vondrel:build:badParameters", "a built term with another number of parameters than its type reads"},
    {"vondrel:build:badRule", "a built system's rule text that does not read"},
    {"vondrel:name:unknownVariable", "a variable name the system does not have"},
    {"vondrel:name:unknownTerm", "a term name the variable does not have"},
    {"vondrel:name:notAnInput", "an output where an input is needed"},
    {"vondrel:name:notAnOutput", "an input where an output is needed"},
    {"vondrel:name:noMembershipFunctions", "a term of a Sugeno output, which is an output level"},
    {"vondrel:surface:badGrid", "a grid without points, or too many of them"},
    {"vondrel:surface:fixedAxis", "an input held fixed that is an axis of the surface"},
    {"vondrel:surface:sameInput", "a surface over one input twice"},
    {"vondrel:explain:badRow", "a row with another number of values than the system has inputs"},
    {"vondrel:convert:unsupported", "what has no exact counterpart in the target format"},
    {"vondrel:convert:syntax", "FLL or FCL text that cannot be read"},
    {"vondrel:convert:note", "a Python warning: what an FLL or FCL file converts to but behaves differently in fuzzylite"},
    {"vondrel:plot:noPython", "no Python interpreter to draw with"},
    {"vondrel:plot:noPackage", "a Python that cannot import the package vondrel"},
    {"vondrel:plot:noNumpy", "a Python that cannot import numpy"},
    {"vondrel:plot:noMatplotlib", "a Python that cannot import matplotlib"},
    {"vondrel:plot:failed", "the Python drawing the figure ended by a signal"},
    {"vondrel:plot:badData", "a data or history file of a tuning view that cannot be read or does not fit the system"},
    {"vondrel:tune:badData", "examples whose sizes disagree, or that hold a NaN, an infinity or a column named twice"},
    {"vondrel:tune:badStart", "a start that cannot be made or tuned: a malformed start text, corners out of order, a zero width"},
    {"vondrel:tune:badMethod", "a system the method cannot tune (hybrid: a Sugeno system it has gradients for)"},
    {"vondrel:tune:badOptions", "a tuning option out of its range"},
    {"vondrel:tune:missingInput", "examples without a column that an input of the system needs"},
    {"vondrel:tune:searchFailed", "the derivative-free search failing in the optimisation library"},
    {"vondrel:export:badName", "a controller name that is no C identifier of 1 to 63 characters, or one a controller may not take"},
    {"vondrel:export:noOutputs", "a system without outputs, which leaves a controller nothing to compute"},
    {"vondrel:export:badNumSamples", "a controller's sample count that is not a whole number from 2 to 1,000,000"},
    {"vondrel:python:badResult", "a Python function's result of the wrong kind or size for its role"},
    {"vondrel:python:unsupportedValue", "a host value that has no Python form (a structure)"},
    {"vondrel:python:reentrantCall", "an evaluation started from inside a Python function on its own thread"},
    {"vondrel:python:reservedName", "a Python function given the name of one of the host's own"},
    {"vondrel:python:noTool", "a `vondrel` command or `python -m vondrel` whose package has no command-line tool"},
    {"vondrel:option:manySamples", "a warning: more samples than single-precision sums keep accurate"},
};

// The entry of an identifier, or null.
constexpr const IdentifierEntry* findIdentifier(std::string_view identifier) {
  // A linear search from the top: "vondrel:file:parse" is compared with the eleven usage rows and
  // with "vondrel:file:notFound" before it matches the thirteenth. The loop variable has to be a
  // reference, since its address is returned: it then points into the table itself and stays valid
  // for the whole program, while the address of a copy would dangle as soon as the loop ended. The
  // comparison is exact, so "file:parse" without its prefix finds nothing.
  for (const IdentifierEntry& e : kIdentifiers)
    if (e.identifier == identifier) return &e;
  // A caller must test for null before it reads the entry. Null says only that the complete text
  // is not catalogued, not that it is malformed: for "vondrel:file:other" this function gives null
  // while domainOf still gives "file".
  return nullptr;
}

// The domain of an identifier ("file" of "vondrel:file:parse"), or empty.
constexpr std::string_view domainOf(std::string_view identifier) {
  // The trailing colon belongs to the prefix: it makes the test below refuse a longer first word
  // such as "vondrelx:file:parse", and it makes the prefix's length, 8, the exact offset at which
  // the domain begins.
  constexpr std::string_view kPrefix = "vondrel:";
  // Besides refusing foreign text, this test is what makes the substr below valid: substr throws
  // when its start lies beyond the end of the text, and a text that passes here has at least 8
  // characters. With exactly 8, "vondrel:" alone, the remainder is empty and the result is empty
  // too.
  if (!identifier.starts_with(kPrefix)) return {};
  // For "vondrel:file:parse" this leaves "file:parse". No characters are copied: the remainder,
  // and so the returned domain, views the caller's own text and may be used only while that text
  // lives. A std::string temporary passed in must not be destroyed before the result is read.
  const std::string_view rest = identifier.substr(kPrefix.size());
  // The first colon after the prefix ends the domain; in "file:parse" it is at position 4, and
  // substr(0, 4) gives "file". Any further colon falls into the name, so "vondrel:file:a:b" also
  // belongs to "file".
  const size_t colon = rest.find(':');
  // A text without a second colon, such as "vondrel:file", has no name part and gives an empty
  // domain. The case needs its own branch because substr(0, npos) would return the whole
  // remainder, and "file" would come back as if the identifier were complete. In "vondrel::parse"
  // the colon is at 0 and the result is empty as well. The domain is not looked up in
  // kIdentifierDomains: "vondrel:other:parse" gives "other", and a caller that needs a known
  // domain must compare it with that table.
  return colon == std::string_view::npos ? std::string_view() : rest.substr(0, colon);
}

}  // namespace vondrel::soundness
