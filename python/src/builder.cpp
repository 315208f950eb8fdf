// vondrel::SystemBuilder for the package: every call checked by the C++ builder, whose refusals
// reach Python as HostError (identifier, message); the description it builds is a loaded system.
#include "builder.h"

#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "include/vondrel/vondrel.h"

namespace vondrel::python {

// Registers the builder class on `m`. The lambdas around the adding and setting calls return
// nothing, so Python gets None from them and cannot chain calls as the C++ side does; a caller
// keeps the one builder object and calls it repeatedly.
void addBuilder(py::module_& m) {
  // `type` arrives as a view into the Python string's own text, which is sure to live only for the
  // constructor call, while `name` is a copy.
  py::class_<SystemBuilder>(m, "SystemBuilder", "A system built in code, checked as it is added to.")
      .def(py::init<std::string_view, std::string>(), py::arg("type"), py::arg("name"))
      .def("add_input", [](SystemBuilder& b, std::string name, float lo, float hi) { b.addInput(std::move(name), lo, hi); },
           py::arg("name"), py::arg("lo"), py::arg("hi"))
      .def("add_output", [](SystemBuilder& b, std::string name, float lo, float hi) { b.addOutput(std::move(name), lo, hi); },
           py::arg("name"), py::arg("lo"), py::arg("hi"))
      .def("add_term",
           [](SystemBuilder& b, const std::string& variable, std::string name, std::string type, std::vector<float> params) {
             // pybind11 has converted the arguments to fresh C++ values, so moving from them
             // leaves the caller's strings and list untouched.
             b.addTerm(variable, std::move(name), std::move(type), std::move(params));
           },
           py::arg("variable"), py::arg("name"), py::arg("type"), py::arg("params"))
      .def("add_rule", [](SystemBuilder& b, const std::string& text) { b.addRule(text); }, py::arg("text"))
      .def("set_methods",
           [](SystemBuilder& b, std::string andMethod, std::string orMethod, std::string impMethod, std::string aggMethod,
              std::string defuzzMethod) {
             // The setters run one after another: if one throws, those after it are not reached,
             // and nothing here undoes those before it.
             b.andMethod(std::move(andMethod)).orMethod(std::move(orMethod)).impMethod(std::move(impMethod));
             b.aggMethod(std::move(aggMethod)).defuzzMethod(std::move(defuzzMethod));
           },
           py::arg("and_method"), py::arg("or_method"), py::arg("imp_method"), py::arg("agg_method"),
           py::arg("defuzz_method"), "Sets the five methods by name.")
      .def("description", &SystemBuilder::description, "The system so far, as a loaded system.");
}

}  // namespace vondrel::python
