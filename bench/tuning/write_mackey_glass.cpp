// vondrel_mackey_glass: writes the Mackey-Glass benchmark's training and checking rows as CSV
// files into a folder (examples/ holds the files it wrote).
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "bench/tuning/mackey_glass.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) == "--help") {
    std::cerr << "usage: vondrel_mackey_glass FOLDER\n"
                 "Writes FOLDER/mackey-glass-training.csv (t = 118 ... 617) and FOLDER/mackey-glass-checking.csv\n"
                 "(t = 618 ... 1117): the inputs x(t-18), x(t-12), x(t-6), x(t) and the target x(t+6).\n";
    return argc == 2 ? 0 : 2;
  }
  using namespace vondrel::bench;
  const std::string folder = argv[1];
  // The second file starts at 118 + 500 = 618, one past the last training row, so the two files
  // share no t.
  const struct {
    const char* name;
    int first;
  } files[] = {{"mackey-glass-training.csv", kMackeyGlassFirst}, {"mackey-glass-checking.csv", kMackeyGlassFirst + kMackeyGlassHalf}};
  for (const auto& f : files) {
    std::ofstream out(folder + "/" + f.name);
    writeDatasetCsv(out, mackeyGlassPairs(f.first, kMackeyGlassHalf));
    // A stream that could not be opened stays failed and ignores what is written to it, so this
    // test after the writing also reports a missing folder. If the second file fails, the first
    // one stays in place.
    if (!out) {
      std::cerr << "error: cannot write " << folder << "/" << f.name << " (vondrel:file:write)\n";
      return 2;
    }
  }
  return 0;
}
