// The request-template generator behind the hidden "generate-templates": one handlebars
// template per current built-in operation, showing the command line that calls it, grouped in
// one folder per API module with an index "templates.config.json".
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "generate/cmd/iterator.h"
#include "generate/cmd/operation.h"
#include "platform/cli/command.h"
#include "platform/errors/error.h"

namespace kivo::standard {

struct templateFlag {
  std::string name;
  std::string placeholder;
};

std::string operationDir(const cmd::Operation& op);
std::string templateFileName(const cmd::Operation& op);
std::string buildTemplateContent(const cmd::Operation& op);
std::string maybeWrapPlaceholder(const std::string& placeholder, const cmd::Option& option);
std::string formatTemplate(const std::vector<std::string>& words, const std::vector<std::string>& args,
                           const std::vector<templateFlag>& flags);
// Writes the templates of the operations of it below folder and the count line to out;
// folder_as_named is the folder as the user typed it.
Status generateTemplates(cmd::OperationIterator& it, const std::string& folder, std::ostream& out);

// "generate-templates" as an options record and a run function.
struct GenerateTemplatesOptions {
  std::string folder;  // as given, "./templates" when none is
  std::ostream* out = nullptr;
  // The operations to write templates of.
  std::function<std::unique_ptr<cmd::OperationIterator>()> operations;
};

// Makes the folder, then writes the templates below it.
Status RunGenerateTemplates(const GenerateTemplatesOptions& options);

// The run of the command, handing its record to `run` (standard.h makes it with
// RunGenerateTemplates); a test hands in its own run to look at the record.
cli::RunFunc CreateGenerateTemplatesCommand(std::function<Status(const GenerateTemplatesOptions&)> run);

}  // namespace kivo::standard
