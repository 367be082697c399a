// Every generated command of the tree, run through the binary as a user would: the argument and
// each required flag filled with a value of the flag's type, against a fake server that answers
// every request with an empty list page. Each run must succeed and send its own method and path.
// The rows come from the operation iterator the program builds its tree from, so a new row is
// swept without a change here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "builder/options.h"
#include "generated/iterator.h"
#include "tests/e2e/e2e.h"
#include "tests/fakes/http_server.h"

namespace kivo::e2e {
namespace {

// Rows that cannot run this way, each with the reason.
const std::map<std::string, std::string, std::less<>> kExceptions = {
    // Its run function creates the export and then downloads the file that the answer names;
    // an empty list page names none.
    {"zam app export create", "needs an answer that names the exported file"},
};

struct Row {
  std::string name;  // the command words
  std::string method;
  std::string path;  // the template with every variable filled
  std::vector<std::string> args;
  bool on_premise = false;
};

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    auto blank = s.find(' ', start);
    if (blank == std::string_view::npos) blank = s.size();
    out.emplace_back(s.substr(start, blank - start));
    start = blank + 1;
  }
  return out;
}

// A text the flag's parser accepts for its type: a plain word for texts, a number, a boolean,
// JSON for free values, the name of an existing file for files.
std::string ValueOfType(const cmd::Option& o, const std::string& file) {
  std::string_view t = o.Typ;
  auto has = [&](std::string_view name) {
    std::size_t start = 0;
    while (start <= t.size()) {
      auto bar = t.find('|', start);
      if (bar == std::string_view::npos) bar = t.size();
      if (t.substr(start, bar - start) == name) return true;
      start = bar + 1;
    }
    return false;
  };
  std::string v;
  if (has("string")) {
    v = "x";
  } else if (has("int") || has("float32")) {
    v = "1";
  } else if (has("bool")) {
    v = "true";
  } else if (has("binary")) {
    v = file;
  } else if (has("unknowns")) {
    v = "[1]";
  } else {
    v = "{}";
  }
  for (auto e : o.Path) {
    if (e == "{}") v = "k=" + v;
  }
  return v;
}

bool IsBranch(std::string_view e) { return e.size() >= 2 && e[0] == '-' && e[1] >= '0' && e[1] <= '9'; }

// Whether an option fits the choices of alternatives that the options taken so far made, by the
// rule the flags themselves follow; taking it records its own choices.
bool TakeBranches(const cmd::Option& o, std::map<std::string, std::string>& used) {
  auto trial = used;
  std::string at, name;
  for (auto e : o.Path) {
    if (!IsBranch(e)) {
      at += e;
      continue;
    }
    name += e;
    auto it = trial.find(at);
    if (it == trial.end()) {
      trial[at] = name;
      continue;
    }
    it->second = builder::FindBranchIntersection(it->second, name);
    if (it->second.empty()) return false;
  }
  used = std::move(trial);
  return true;
}

std::vector<Row> SweepRows(const std::string& file) {
  std::map<std::string, Row> by_name;  // a later row under the same name replaces an earlier one
  auto it = generated::GetOperationIterator();
  for (auto op = it->Next(); op; op = it->Next()) {
    Row r;
    r.method = std::string(op->Method);
    r.on_premise = op->ModuleName == "zam";
    std::vector<std::string> flags;
    std::map<std::string, std::string> vars;
    int n = 0;
    for (const auto& o : op->Options.Path) {
      std::string value = "p" + std::to_string(n++);
      vars[std::string(o.Path[0])] = value;
      if (o.AsArgument) {
        r.args.push_back(value);
      } else {
        flags.push_back("--" + std::string(o.Name) + "=" + value);
      }
    }
    for (auto list : {op->Options.Query, op->Options.Body}) {
      std::map<std::string, std::string> chosen;
      for (const auto& o : list) {
        if (!o.Required || !TakeBranches(o, chosen)) continue;
        std::string flag = "--" + std::string(o.Name);
        flags.push_back(o.Typ == "null" ? flag : flag + "=" + ValueOfType(o, file));
      }
    }
    r.args.insert(r.args.end(), flags.begin(), flags.end());
    std::string tmpl(op->PathTemplate);
    for (const auto& [var, value] : vars) {
      auto at = tmpl.find("{" + var + "}");
      if (at != std::string::npos) tmpl.replace(at, var.size() + 2, value);
    }
    r.path = tmpl;
    std::vector<std::string> names = {std::string(op->Name)};
    for (auto d : op->DeprecatedNames) names.emplace_back(d);
    for (const auto& name : names) {
      r.name = name;
      by_name[name] = r;
    }
  }
  std::vector<Row> rows;
  for (auto& [name, r] : by_name) rows.push_back(std::move(r));
  return rows;
}

// The target's path with its percent-escapes decoded.
std::string DecodedPath(const fakes::RecordedRequest& r) {
  std::string p = r.path(), out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%' && i + 2 < p.size()) {
      out.push_back(static_cast<char>(std::stoi(p.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(p[i]);
    }
  }
  return out;
}

TEST(SweepEndToEnd, EveryGeneratedCommandSendsItsOwnRequest) {
  fakes::HttpServer server;
  server.Fallback([](const fakes::RecordedRequest&) {
    return fakes::FakeResponse::Json(200, R"({"data":[],"links":{}})");
  });
  Home files;
  const std::string file = files.path() + "/body.bin";
  std::ofstream(file, std::ios::binary) << "{}";
  const std::vector<Row> rows = SweepRows(file);
  ASSERT_GT(rows.size(), 1600u);

  struct Outcome {
    Result result;
    bool ran = false;
  };
  std::vector<Outcome> outcomes(rows.size());
  std::atomic<std::size_t> next{0};
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      Home home;  // one configuration folder per worker: runs never share files
      for (std::size_t i = next++; i < rows.size(); i = next++) {
        const Row& r = rows[i];
        if (kExceptions.contains(r.name)) continue;
        std::vector<std::string> args = Words(r.name);
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.insert(args.end(), {"--server", server.base_url(), "--server-type",
                                 r.on_premise ? "windows" : "cloud", "--headers",
                                 "X-Sweep-Row=" + std::to_string(i)});
        outcomes[i].result = RunKivo(home, args);
        outcomes[i].ran = true;
      }
    });
  }
  for (auto& t : pool) t.join();

  std::map<std::size_t, std::vector<fakes::RecordedRequest>> sent;
  for (auto& req : server.requests()) {
    std::string row = req.Header("X-Sweep-Row");
    if (!row.empty()) sent[std::stoul(row)].push_back(req);
  }
  std::size_t swept = 0, failed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!outcomes[i].ran) continue;
    ++swept;
    const Row& r = rows[i];
    const Result& res = outcomes[i].result;
    const auto& reqs = sent[i];
    bool own = !reqs.empty() && reqs.front().method == r.method && DecodedPath(reqs.front()) == r.path;
    if (res.status == 0 && own) continue;
    ++failed;
    ADD_FAILURE() << "kivo " << r.name << ": exit " << res.status << ", " << res.err << "  sent "
                  << (reqs.empty() ? std::string("nothing")
                                   : reqs.front().method + " " + reqs.front().target)
                  << ", wanted " << r.method << " " << r.path;
  }
  EXPECT_EQ(failed, 0u) << "of " << swept << " commands";
  EXPECT_EQ(swept + kExceptions.size(), rows.size()) << "every exception names a command of the tree";
}

}  // namespace
}  // namespace kivo::e2e
