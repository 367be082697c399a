// Build step: writes the source of the built-in command tree's index to the file named by its
// argument. The file is only rewritten when its text changes, so an unchanged tree compiles
// nothing again.
#include <fstream>
#include <iostream>
#include <sstream>

#include "builder/tree.h"
#include "builder/tree_index.h"
#include "generated/iterator.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kivo_tree_index OUTPUT.cpp\n";
    return 2;
  }
  auto ops = kivo::generated::GetOperationIterator();
  auto tree = kivo::builder::CreateBuiltInOnlyCommandTree(*ops);
  // Numbers the operation commands in listing order.
  kivo::cli::Command root;
  root.Use = "kivo";
  if (auto s = tree->BuildCommands(root, nullptr, nullptr, nullptr); !s) {
    std::cerr << s.error().message() << "\n";
    return 1;
  }
  std::ostringstream source;
  if (auto s = kivo::builder::index::WriteTreeIndexSource(*tree, source); !s) {
    std::cerr << s.error().message() << "\n";
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream old;
  old << in.rdbuf();
  if (in && old.str() == source.str()) return 0;
  std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << source.str();
    if (!out.flush()) {
      std::cerr << "cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[1]) != 0) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
