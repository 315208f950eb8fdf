/* A host program for a controller written by `vondrel export-c`: reads input rows from standard
 * input and prints each row's outputs, one line per row; the row's diagnostics go to standard
 * error. With a file of expected outputs (what `vondrel eval` printed for the same rows) it
 * prints nothing per row, but compares every output bit for bit and says how many differ.
 *
 *   ./speed < rows.csv
 *   vondrel eval speed.json rows.csv > expected.csv && ./speed expected.csv < rows.csv
 *
 * Rows are numbers separated by commas or blanks, one value per input in the inputs' order
 * (nan, inf and -inf allowed); a first line that is not numbers, such as a header, is skipped.
 * Build it with the controller named by CONTROLLER (speed unless told otherwise):
 *   cc -std=c99 -O2 -DCONTROLLER=speed speed.c main.c -o speed
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef CONTROLLER
#define CONTROLLER speed
#endif
#define JOIN_(a, b) a##b
#define JOIN(a, b) JOIN_(a, b)
#define TEXT_(x) #x
#define TEXT(x) TEXT_(x)
#include TEXT(CONTROLLER.h)

#define INPUTS JOIN(CONTROLLER, _INPUTS)
#define OUTPUTS JOIN(CONTROLLER, _OUTPUTS)
#define evaluate JOIN(CONTROLLER, _evaluate)
typedef JOIN(CONTROLLER, _report) report;

/* Reads up to `count` numbers from `line` into `values`; returns how many it read, or -1 for a
 * field that is not a number. */
static int parse_numbers(const char *line, float *values, int count)
{
    int n = 0;
    const char *at = line;
    for (;;) {
        char *end;
        float v;
        while (*at == ' ' || *at == '\t' || *at == ',' || *at == '\r' || *at == '\n') {
            ++at;
        }
        if (*at == '\0') {
            return n;
        }
        v = strtof(at, &end);
        if (end == at) {
            return -1;
        }
        if (n < count) {
            values[n] = v;
        }
        ++n;
        at = end;
    }
}

static int same_bits(float a, float b)
{
    return (a != a && b != b) || memcmp(&a, &b, sizeof a) == 0;
}

int main(int argc, char **argv)
{
    static const char *const input_names[] = JOIN(CONTROLLER, _INPUT_NAMES);
    static const char *const output_names[] = JOIN(CONTROLLER, _OUTPUT_NAMES);
    char line[4096], expected_line[4096];
    float in[INPUTS], out[OUTPUTS], expected[OUTPUTS];
    FILE *check = NULL;
    long row = 0, differ = 0;
    int k, first = 1;

    if (argc > 2 || (argc == 2 && (check = fopen(argv[1], "r")) == NULL)) {
        fprintf(stderr, argc > 2 ? "usage: %s [EXPECTED.csv] < ROWS.csv\n" : "%s: cannot open %s\n", argv[0],
                argc > 2 ? "" : argv[1]);
        return 2;
    }
    while (fgets(line, sizeof line, stdin) != NULL) {
        const int n = parse_numbers(line, in, INPUTS);
        report r;
        if (n == 0 || (n < 0 && first)) {
            first = 0;
            continue; /* a blank line, or the header */
        }
        first = 0;
        ++row;
        if (n != INPUTS) {
            fprintf(stderr, "error: row %ld: expected %d numbers, one per input\n", row, INPUTS);
            return 2;
        }
        evaluate(in, out, &r);
        for (k = 0; k < INPUTS; ++k) {
            if (r.out_of_range[k]) {
                fprintf(stderr, "warning: row %ld: input %d (%s) is outside its range\n", row, k + 1, input_names[k]);
            }
        }
        if (r.no_rule_fired) {
            fprintf(stderr, "warning: row %ld: no rule fired; every output is the middle of its range\n", row);
        }
        for (k = 0; k < OUTPUTS; ++k) {
            if (r.empty_output[k]) {
                fprintf(stderr, "warning: row %ld: the aggregated set of output %d (%s) is empty\n", row, k + 1,
                        output_names[k]);
            }
        }
        if (check == NULL) {
            for (k = 0; k < OUTPUTS; ++k) {
                printf(k ? ",%.9g" : "%.9g", (double) out[k]);
            }
            printf("\n");
            continue;
        }
        if (fgets(expected_line, sizeof expected_line, check) == NULL ||
            parse_numbers(expected_line, expected, OUTPUTS) != OUTPUTS) {
            fprintf(stderr, "error: %s has no outputs for row %ld\n", argv[1], row);
            return 2;
        }
        for (k = 0; k < OUTPUTS; ++k) {
            if (!same_bits(out[k], expected[k])) {
                if (differ < 10) {
                    printf("row %ld, output %d (%s): %.9g, expected %.9g\n", row, k + 1, output_names[k],
                           (double) out[k], (double) expected[k]);
                }
                ++differ;
            }
        }
    }
    if (check != NULL) {
        printf("%ld rows: %ld outputs differ from %s\n", row, differ, argv[1]);
        fclose(check);
    }
    return differ == 0 ? 0 : 1;
}
