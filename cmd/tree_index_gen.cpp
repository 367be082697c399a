// Build step: writes the source of the built-in command tree's index to the file named by its
// argument. The file is only rewritten when its text changes, so an unchanged tree compiles
// nothing again.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "builder/tree.h"
#include "builder/tree_index.h"
#include "generated/iterator.h"
#include "internal/kivo.h"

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
  // The root a run makes, with its hand-written commands, for the listing of its children; read
  // from a home that holds no added descriptions, so only the built-in commands are listed.
  std::string home = std::string(argv[1]) + ".no-home";
  setenv("KIVO_CLI_USER_HOME_DIR", home.c_str(), 1);
  auto kivo_root = kivo::internal::CreateKivoCommand();
  if (!kivo_root) {
    std::cerr << kivo_root.error().message() << "\n";
    return 1;
  }
  // Its commands refer to the trees the run keeps to the end, so it is kept as well.
  static auto* kept = kivo_root->release();
  std::ostringstream source;
  if (auto s = kivo::builder::index::WriteTreeIndexSource(*tree, *kept, source); !s) {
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
