// The writers of response bodies: an output handler per command call that picks a filter by
// media type (JSON formatted by the chosen format, text copied, binary copied only off a
// console) and writes to standard output or to a file the user named.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/http/http.h"
#include "platform/json/page.h"

namespace kivo::output {

enum class Format : int { kStandard = 0, kQuiet = 1, kRaw = 2, kJSON = 3 };

// Where a handler writes. An output file is written by FileWriter (output/file_writer.h).
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status Write(std::string_view bytes) = 0;
};

// One page of a list, handed over item by item as the items are read.
class PageWriter {
 public:
  virtual ~PageWriter() = default;
  // The next item: a valid JSON value.
  virtual Status Item(std::string_view item) = 0;
  // The same item, for a filter whose ItemIndent says how it indents the items of a list,
  // with `indented` its text so indented, which the writer then takes as it stands.
  virtual Status IndentedItem(std::string_view item, std::string_view indented) {
    (void)indented;
    return Item(item);
  }
  // The same item, for a filter that NotesMembers, with its members as the reader noted them.
  virtual Status MemberedItem(std::string_view item, const std::vector<json::PageReader::Member>& members) {
    (void)members;
    return Item(item);
  }
  // The end of the page; `last` is false while more pages of the same list follow. A writer
  // dropped without End (the answer failed) leaves its filter as it was, and what it held back
  // is never written.
  virtual Status End(bool last) = 0;
};

// Writes one response body (or one page of a list). `last` is false while more pages of the
// same list follow. (The operation is Apply: C++ does not allow a member named as its class.)
class Filter {
 public:
  virtual ~Filter() = default;
  virtual Status Apply(http::Reader& body, bool last) = 0;
  // The same for a body already in memory (a page cut out of a larger answer), which filters
  // that need the whole body then read without a copy.
  virtual Status ApplyText(std::string_view body, bool last);
  // A page of a list as its items arrive; what it writes is what Apply writes for the page's
  // items as one list text. The default gathers the items and hands that text to ApplyText.
  virtual std::unique_ptr<PageWriter> BeginPage();
  // How the pages' writers indent each item, when they do: as an element of a list at `depth`
  // indents whose first line has its indent already. The reader of a long answer then indents
  // the items as it reads them, and hands them over with PageWriter::IndentedItem.
  struct ItemIndent {
    std::string_view prefix, indent;
    size_t depth;
  };
  virtual std::optional<ItemIndent> IndentsItems() const { return std::nullopt; }
  // Whether the pages' writers look for a few members of each item: the reader of a long
  // answer then notes where the members lie as it reads them, and hands them over with
  // PageWriter::MemberedItem.
  virtual bool NotesMembers() const { return false; }
};

using FilterFactory = std::function<std::shared_ptr<Filter>(Writer& out)>;

class Handler {
 public:
  virtual ~Handler() = default;
  // After a successful command: the output is kept (an output file takes its new content).
  virtual Status Close() = 0;
  // After a failed command: an output file keeps what it held before, and one the command would
  // have created is not left behind.
  virtual Status Abort() { return Close(); }
  virtual Expected<std::shared_ptr<Filter>> GetFilter(std::string_view content_type) = 0;
  virtual bool Raw() = 0;
};

// A handler writing to `out` (standard output: never closed, only flushed), or to the file
// `output_file` when it is not empty. `out_is_console` tells whether `out` is a terminal
// (binary bodies are refused there); an absent factory means the default filter.
Expected<std::shared_ptr<Handler>> NewHandler(std::ostream& out, bool out_is_console,
                                              const std::string& output_file, Format format,
                                              FilterFactory standard = nullptr,
                                              FilterFactory quiet = nullptr);
// The same, with standard output's console test made here.
Expected<std::shared_ptr<Handler>> NewHandler(std::ostream& out, const std::string& output_file,
                                              Format format, FilterFactory standard = nullptr,
                                              FilterFactory quiet = nullptr);

std::shared_ptr<Filter> PrettyJSONListFilter(Writer& out);
std::shared_ptr<Filter> IDFilter(Writer& out);
std::shared_ptr<Filter> ResourceIDFilter(Writer& out);
FilterFactory NewHumanFilter(bool attributes);

struct Attributes {
  std::optional<std::string> ID;
  std::optional<std::string> Name;
};

struct Resource {
  std::string ID;
  std::string AlternateID1;
  std::string AlternateID2;
  std::string AlternateID3;
  std::string ResourceID;
  std::optional<Attributes> attributes;
  std::optional<Attributes> ResourceAttributes;
  std::string Name;

  std::string GetID() const;
};

// The resources of one body: a list, a {"data": [...]} page, or one object.
Expected<std::vector<Resource>> ParseResources(std::string_view body);
// Calls visit for each resource of the body, in order, without keeping them: the whole body is
// read first, so that visit sees nothing of a body that fails to parse. An error of visit
// ends the walk and is returned.
Status ForEachResource(std::string_view body, const std::function<Status(const Resource&)>& visit);

// A handler that keeps the resources of every JSON body in `list` instead of writing them.
std::shared_ptr<Handler> NewResourceLister(std::vector<Resource>* list);

}  // namespace kivo::output
