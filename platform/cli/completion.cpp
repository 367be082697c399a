// The help and completion commands, the __complete protocol that the shell scripts call, and the
// scripts themselves.
#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "platform/ascii/ascii.h"
#include "platform/cli/command.h"

namespace kivo::cli {

namespace {

// Lets a shell ask the program itself what may follow on the command line, and gives a root with
// sub-commands its help and completion commands. A generated script calls the program with the
// hidden request word. RunComplete passes the words to GetCompletions, which finds the command
// they lead to, settles whether the last word is a flag's value, a flag name or an argument, and
// gathers candidates. RunComplete then prints these, with the directive last. The earlier words
// must be parsed before candidates are chosen, because the choice reads which flags the parse
// marked as Changed.
constexpr std::string_view kCompCmdName = "completion";
constexpr std::string_view kNoDescFlag = "no-descriptions";
constexpr std::string_view kNoDescFlagUsage = "disable completion descriptions";

// Neither "-" nor "--" alone counts as a flag word: a long form needs a character after the two
// dashes, and a short form needs one that is not a dash.
bool IsFlagArg(std::string_view arg) {
  return (arg.size() >= 3 && arg.substr(0, 2) == "--") || (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-');
}

// Turns the bit set into text for the diagnostic line on the error stream. The known bits add up
// to 63, so 64 or more is reported as unexpected. For example, 6 gives "ShellCompDirectiveNoSpace,
// ShellCompDirectiveNoFileComp", and 0 has no name to join and gives the default's name.
std::string DirectiveString(int d) {
  if (d >= ShellCompDirectiveKeepOrder * 2) return fmt::format("ERROR: unexpected ShellCompDirective value: {}", d);
  std::vector<std::string> names;
  if (d & ShellCompDirectiveError) names.emplace_back("ShellCompDirectiveError");
  if (d & ShellCompDirectiveNoSpace) names.emplace_back("ShellCompDirectiveNoSpace");
  if (d & ShellCompDirectiveNoFileComp) names.emplace_back("ShellCompDirectiveNoFileComp");
  if (d & ShellCompDirectiveFilterFileExt) names.emplace_back("ShellCompDirectiveFilterFileExt");
  if (d & ShellCompDirectiveFilterDirs) names.emplace_back("ShellCompDirectiveFilterDirs");
  if (d & ShellCompDirectiveKeepOrder) names.emplace_back("ShellCompDirectiveKeepOrder");
  if (names.empty()) return "ShellCompDirectiveDefault";
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

// Offers the long and the short form separately, each followed by a tab and the usage text. Typing
// "-" can match both, while "--" rules out the short one, as "-o" does not begin with "--". Hidden
// and deprecated flags yield nothing.
std::vector<std::string> FlagNameCompletions(const Flag& flag, std::string_view to_complete) {
  std::vector<std::string> out;
  if (flag.Hidden || !flag.Deprecated.empty()) return out;
  std::string name = "--" + flag.Name;
  if (name.starts_with(to_complete)) out.push_back(name + "\t" + flag.Usage);
  if (!flag.Shorthand.empty()) {
    std::string s = "-" + flag.Shorthand;
    if (s.starts_with(to_complete)) out.push_back(s + "\t" + flag.Usage);
  }
  return out;
}

// Collects the flags that MarkFlagRequired's annotation names and that the line has not set yet.
// It relies on Changed, so the words before the cursor must already have been parsed into this
// command's flags.
std::vector<std::string> RequiredFlagCompletions(Command& cmd, std::string_view to_complete) {
  std::vector<std::string> out;
  auto visit = [&](Flag& f) {
    const auto* req = f.Annotation(kRequiredFlagAnnotation);
    if (req && !req->empty() && (*req)[0] == "true" && !f.Changed) {
      auto names = FlagNameCompletions(f, to_complete);
      out.insert(out.end(), names.begin(), names.end());
    }
  };
  cmd.InheritedFlags().VisitAll(visit);
  cmd.NonInheritedFlags().VisitAll(visit);
  return out;
}

// A single character is tried as a shorthand first, in the command's own flags, then its
// persistent ones, then those of each parent, nearest first. If no shorthand matches, it is looked
// up as a full name like longer names. Returns null when nothing matches.
Flag* FindFlag(Command& cmd, std::string_view name) {
  FlagSet& flags = cmd.Flags();
  if (name.size() == 1) {
    if (Flag* f = flags.ShorthandLookup(name)) return f;
    if (Flag* f = cmd.PersistentFlags().ShorthandLookup(name)) return f;
    for (Command* p = cmd.Parent(); p; p = p->Parent()) {
      if (Flag* f = p->PersistentFlags().ShorthandLookup(name)) return f;
    }
  }
  return cmd.LookupFlag(name);
}

// Where the word being typed stands, read from the words before it as the flag parser reads them:
// after a flag that takes a value and was given without one, the word is that value, whatever it
// begins with. Values are stepped over, so one that itself begins with "-" is not taken for a flag.
struct ValuePosition {
  Flag* flag = nullptr;  // the flag whose value the word is
  bool unknown = false;  // the last word is a flag word that names no flag
};

// Walks the words left to right, stepping over values, so only a flag in the very last word can
// claim the word being typed. With "--output" taking a value, the words "--output -x" give no
// position, as "-x" is that value, whereas "-x --output" gives the output flag.
ValuePosition FindValuePosition(Command& cmd, const cli::Arguments& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const bool last = i + 1 == args.size();
    // After "--" the words are plain arguments, so no later word can be a flag waiting for its
    // value.
    if (word == "--") return {};
    // A word with "=" carries its value already and leaves nothing for the next word.
    if (!IsFlagArg(word) || word.find('=') != std::string::npos) continue;
    Flag* flag = nullptr;
    bool needs_value = false;
    if (word.starts_with("--")) {
      flag = FindFlag(cmd, std::string_view(word).substr(2));
      // An empty NoOptDefVal means the flag cannot stand without a value. A flag that has one, as
      // a switch does, never takes the next word.
      needs_value = flag && flag->NoOptDefVal.empty();
    } else {
      // A group of shorthands: the first one that takes a value takes the rest of the word, or
      // the next word when it ends the group.
      for (std::size_t c = 1; c < word.size(); ++c) {
        flag = FindFlag(cmd, std::string_view(word).substr(c, 1));
        if (!flag) break;
        if (flag->NoOptDefVal.empty()) {
          // With v a switch and o taking a value, "-vo" reaches o at c = 2, and 2 + 1 equals the
          // word's size of 3, so the next word is the value. In "-ofile" the test is 2 against 6:
          // the value is the rest of the same word.
          needs_value = c + 1 == word.size();
          break;
        }
      }
    }
    if (!flag) {
      // Only an unknown flag at the end matters to the caller, since the word being typed might be
      // its value. An earlier one is passed over and the word after it is judged on its own.
      if (last) return {nullptr, true};
      continue;
    }
    if (!needs_value) continue;
    if (last) return {flag, false};
    // Steps over the value, so that it is not read as a flag even when it begins with "-".
    ++i;
  }
  return {};
}

}  // namespace

// Works out the candidates for the last word of args, using the words before it as context.
// Failures are written to the error stream and give an empty result with the default directive, so
// the shell script still gets an answer it can read. final_cmd is set before the first return and
// is not null afterwards.
CompletionResult Command::GetCompletions(const cli::Arguments& args, Command** final_cmd) {
  // The last word is the one being typed, and it is empty when the cursor follows a blank. The
  // words "get" and "" thus complete a new word after "get", while "get" alone completes the word
  // "get" itself.
  std::string to_complete = args.empty() ? "" : args.back();
  cli::Arguments trimmed(args.begin(), args.empty() ? args.end() : args.end() - 1);
  Command* root = Root();
  cli::Arguments final_args;
  auto [cmd, found] = root->Find(trimmed, &final_args);
  *final_cmd = cmd ? cmd : this;
  if (!found) {
    ErrOrStderr() << fmt::format("[Error] unable to find a command for arguments: [{}]\n", fmt::join(trimmed, " "));
    return {{}, ShellCompDirectiveDefault};
  }
  cmd->ctx_ = ctx_;
  // The help flag has to exist before the parse below, or "--help" among the words would be an
  // unknown flag and the Changed test on it would find nothing.
  cmd->InitDefaultHelpFlag();

  // Completing a flag's value: "--flag=" or a flag word before the text being typed.
  cli::Flag* flag = nullptr;
  bool flag_unknown = false;
  if (!cmd->DisableFlagParsing) {
    ValuePosition pos = FindValuePosition(*cmd, final_args);
    if (pos.flag) {
      flag = pos.flag;
      // The flag's value is still being typed, so the flag word is taken out. Left in, it would
      // reach the parser as a flag lacking its value, and the parse would fail.
      final_args.pop_back();
    } else if (pos.unknown && !to_complete.starts_with("-")) {
      // The word could be the value of a flag that is not known, so the method ends without
      // candidates instead of offering arguments that may not fit. A word that begins with "-" is
      // still treated as a flag word.
      flag_unknown = true;
    } else if (to_complete.starts_with("-")) {
      if (auto eq = to_complete.find('='); eq != std::string::npos) {
        // For "--output=js" the "=" is at 8, and six characters from 2 give "output". For "-vo=js"
        // it is at 3, and the one character before it gives "o", the shorthand that ends the
        // group.
        std::string flag_name =
            to_complete.starts_with("--") ? to_complete.substr(2, eq - 2) : to_complete.substr(eq - 1, 1);
        // From here only the text after the "=" is matched, so candidates are bare values. The
        // name has to be cut out before this, as the flag part is gone afterwards.
        to_complete = to_complete.substr(eq + 1);
        flag = FindFlag(*cmd, flag_name);
        flag_unknown = !flag;
      }
    }
  }
  // Parsing fills in the flag values, marks the given flags as Changed and separates out the plain
  // arguments. Everything below depends on all three, including a completion function that reads
  // flags of the command.
  if (auto s = cmd->ParseFlags(final_args); !s) {
    ErrOrStderr() << fmt::format("[Error] Error while parsing flags from args [{}]: {}\n", fmt::join(final_args, " "),
                                 s.error().message());
    return {{}, ShellCompDirectiveDefault};
  }
  if (flag_unknown) return {{}, ShellCompDirectiveDefault};
  // Once help is asked for the command does not run, so no argument is worth offering, and file
  // names are suppressed too.
  if (auto* h = cmd->Flags().Lookup("help"); h && h->Changed) return {{}, ShellCompDirectiveNoFileComp};
  // Keeps just the plain arguments. A command that parses its own flags keeps the raw words, as
  // nothing here can tell its flags from its arguments.
  if (!cmd->DisableFlagParsing) final_args = cmd->Flags().Args();

  CompletionResult result;
  if (!flag && !to_complete.empty() && to_complete[0] == '-' && to_complete.find('=') == std::string::npos) {
    // Required flags that are still unset take precedence: the other flags are listed only when no
    // required one matches what is typed.
    result.values = RequiredFlagCompletions(*cmd, to_complete);
    if (result.values.empty()) {
      auto visit = [&](cli::Flag& f) {
        std::string type = f.Value->Type();
        // A flag already given is not offered again unless its type name shows that it collects
        // several values, such as a slice or an array.
        if (!f.Changed || type.find("Slice") != std::string::npos || type.find("Array") != std::string::npos) {
          auto names = FlagNameCompletions(f, to_complete);
          result.values.insert(result.values.end(), names.begin(), names.end());
        }
      };
      cmd->InheritedFlags().VisitAll(visit);
      cmd->NonInheritedFlags().VisitAll(visit);
    }
    result.directive = ShellCompDirectiveNoFileComp;
    if (result.values.size() == 1 && result.values[0].ends_with("=")) result.directive = ShellCompDirectiveNoSpace;
    // With flag parsing disabled the word may mean something to the command itself, so its own
    // completion function is consulted below as well.
    if (!cmd->DisableFlagParsing) return result;
  } else if (!flag) {
    bool local_flag_given = false;
    cmd->NonInheritedFlags().VisitAll([&](cli::Flag& f) {
      // A set flag that is local but not persistent belongs to this command alone, which shows
      // that the line is meant for it and not for one of its sub-commands.
      if (f.Changed && !cmd->PersistentFlags().Lookup(f.Name)) local_flag_given = true;
    });
    // A sub-command can only be the first plain word, so none is offered after an argument.
    if (final_args.empty() && !local_flag_given) {
      for (Command* sub : cmd->Commands()) {
        if (sub->IsAvailableCommand() || sub == cmd->help_command_) {
          if (sub->Name().starts_with(to_complete)) result.values.push_back(sub->Name() + "\t" + sub->Short);
          // Set for an available sub-command even when its name does not match the typed text, so
          // a mistyped command name does not fall back to file names.
          result.directive = ShellCompDirectiveNoFileComp;
        }
      }
    }
    // Flag names begin with "-", so this adds nothing once a plain word has been started. After a
    // blank the typed text is empty, and every required flag still unset is suggested.
    auto required = RequiredFlagCompletions(*cmd, to_complete);
    result.values.insert(result.values.end(), required.begin(), required.end());
    // A fixed list covers the first argument only and takes the place of ValidArgsFunction, which
    // is not called when the list has entries. From the second argument on, nothing is added from
    // the list.
    if (!cmd->ValidArgs.empty()) {
      if (final_args.empty()) {
        for (const auto& v : cmd->ValidArgs) {
          if (v.starts_with(to_complete)) result.values.push_back(v);
        }
        result.directive = ShellCompDirectiveNoFileComp;
      }
      return result;
    }
  }
  // A flag's value is completed by the function registered for that flag, never by the one for
  // arguments. A flag without a function leaves the result empty with the default directive, on
  // which the bash script, for one, goes on to file names.
  const CompletionFunc* fn = flag ? GetFlagCompletionFunc(flag) : (cmd->ValidArgsFunction ? &cmd->ValidArgsFunction : nullptr);
  if (fn && *fn) {
    auto more = (*fn)(*cmd, final_args, to_complete);
    result.values.insert(result.values.end(), more.values.begin(), more.values.end());
    // The function has the last word: its directive replaces one set above, while its values are
    // added to those already gathered.
    result.directive = more.directive;
  }
  return result;
}

// Writes the answer in the form the scripts read: one candidate per line, then a colon and the
// directive's number. Even a failed lookup or parse ends in a directive line, and the status
// returned is success.
Status Command::RunComplete(const cli::Arguments& args) {
  Command* final_cmd = nullptr;
  CompletionResult result = GetCompletions(args, &final_cmd);
  const auto& line = Root()->args_;
  // Both hidden request words end up here, so the root's own argument list is checked for which of
  // them was called. Without descriptions, "json" followed by a tab and a text is printed as
  // "json".
  const bool no_desc = !line.empty() && line[0] == kShellCompNoDescRequestCmd;
  std::ostream& out = final_cmd->OutOrStdout();
  for (std::string comp : result.values) {
    if (no_desc) comp = comp.substr(0, comp.find('\t'));
    // One line is one candidate to the scripts, so a usage text of several lines must be cut at
    // its first break, or its other lines would be read as more candidates.
    comp = comp.substr(0, comp.find('\n'));
    out << ascii::Trim(comp) << "\n";
  }
  // The scripts split the output at its last colon or read its last line, so nothing may be
  // written to this stream after the directive.
  out << ":" << result.directive << "\n";
  // Meant for a person calling the request by hand. It goes to the error stream, which the scripts
  // discard.
  final_cmd->ErrOrStderr() << "Completion ended with directive: " << DirectiveString(result.directive) << "\n";
  return {};
}

// Can be called repeatedly: the first call makes the command, and later ones move the same command
// instead of adding a second. A root without children gets none.
void Command::InitDefaultHelpCmd() {
  if (!HasSubCommands()) return;
  if (!help_command_) {
    auto help = std::make_unique<Command>();
    help->Use = "help [command]";
    help->Short = "Help about any command";
    help->Long = "Help provides help for any command in the application.\nSimply type " + Name() +
                 " help [path to command] for full details.";
    // The words after "help" name a command from the root down, so the candidates are the children
    // of the command reached so far. File names are suppressed in every case.
    help->ValidArgsFunction = [](Command& c, const cli::Arguments& args, std::string_view to_complete) {
      CompletionResult r;
      auto [cmd, found] = c.Root()->Find(args);
      if (!found || !cmd) {
        r.directive = ShellCompDirectiveNoFileComp;
        return r;
      }
      for (Command* sub : cmd->Commands()) {
        if (sub->IsAvailableCommand() || sub == cmd->help_command_) {
          if (sub->Name().starts_with(to_complete)) r.values.push_back(sub->Name() + "\t" + sub->Short);
        }
      }
      r.directive = ShellCompDirectiveNoFileComp;
      return r;
    };
    help->RunE = [](Command& c, const cli::Arguments& args) -> Status {
      auto [cmd, found] = c.Root()->Find(args);
      if (!cmd || !found) {
        std::string topics;
        // Puts each word in backquotes with blanks between, so "a b" is reported as [`a` `b`].
        for (std::size_t i = 0; i < args.size(); ++i) topics += (i ? " `" : "`") + args[i] + "`";
        c.OutOrStderr() << "Unknown help topic [" << topics << "]\n";
        return c.Root()->Usage();
      }
      // Looking a command up does not run it, so its help flag is added here for the help text to
      // list it.
      cmd->InitDefaultHelpFlag();
      return cmd->Help();
    };
    // The tree owns the command and this is only a pointer to it, which must be taken before the
    // move below empties the unique_ptr.
    help_command_ = help.get();
    AddCommand(std::move(help));
    return;
  }
  // Taken out and added again, which puts it behind the children added since. The pointer is then
  // renewed from what AddCommand returns.
  auto owned = RemoveCommand(help_command_);
  if (owned) help_command_ = AddCommand(std::move(owned));
}

void Command::InitDefaultCompletionCmd() {
  if (CompletionOptions.DisableDefaultCmd || !HasSubCommands()) return;
  // A completion command, or an alias of that name, that the program brings itself is kept, and
  // nothing is added beside it.
  if (FindChild(kCompCmdName)) return;
  const std::string root = Root()->Name();
  // The flag that turns descriptions off is pointless when the program has disabled them
  // altogether, so it is then not defined and must not be read either.
  const bool have_no_desc_flag = !CompletionOptions.DisableNoDescFlag && !CompletionOptions.DisableDescriptions;
  const bool descriptions = !CompletionOptions.DisableDescriptions;

  auto completion = std::make_unique<Command>();
  completion->Use = std::string(kCompCmdName);
  completion->Short = "Generate the autocompletion script for the specified shell";
  completion->Long = fmt::format(
      "Generate the autocompletion script for {} for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n",
      root);
  completion->Args = NoArgs();
  completion->ValidArgsFunction = [](Command&, const cli::Arguments&, std::string_view) {
    return CompletionResult{{}, ShellCompDirectiveNoFileComp};
  };
  completion->Hidden = CompletionOptions.HiddenDefaultCmd;

  struct Shell {
    std::string_view name;
    std::string long_text;
    std::string (*gen)(const std::string&, bool);
  };
  // The texts pass through fmt, which fills {0} with the program's name and turns doubled braces
  // into single ones.
  const Shell shells[] = {
      {"bash",
       fmt::format(
           "Generate the autocompletion script for the bash shell.\n\n"
           "This script depends on the 'bash-completion' package.\n"
           "If it is not installed already, you can install it via your OS's package manager.\n\n"
           "To load completions in your current shell session:\n\n"
           "\tsource <({0} completion bash)\n\n"
           "To load completions for every new session, execute once:\n\n"
           "#### Linux:\n\n"
           "\t{0} completion bash > /etc/bash_completion.d/{0}\n\n"
           "You will need to start a new shell for this setup to take effect.\n",
           root),
       &GenBashCompletion},
      {"zsh",
       fmt::format(
           "Generate the autocompletion script for the zsh shell.\n\n"
           "If shell completion is not already enabled in your environment you will need\n"
           "to enable it.  You can execute the following once:\n\n"
           "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
           "To load completions in your current shell session:\n\n"
           "\tsource <({0} completion zsh)\n\n"
           "To load completions for every new session, execute once:\n\n"
           "#### Linux:\n\n"
           "\t{0} completion zsh > \"${{fpath[1]}}/_{0}\"\n\n"
           "You will need to start a new shell for this setup to take effect.\n",
           root),
       &GenZshCompletion},
      {"fish",
       fmt::format(
           "Generate the autocompletion script for the fish shell.\n\n"
           "To load completions in your current shell session:\n\n"
           "\t{0} completion fish | source\n\n"
           "To load completions for every new session, execute once:\n\n"
           "\t{0} completion fish > ~/.config/fish/completions/{0}.fish\n\n"
           "You will need to start a new shell for this setup to take effect.\n",
           root),
       &GenFishCompletion},
      {"powershell",
       fmt::format(
           "Generate the autocompletion script for powershell.\n\n"
           "To load completions in your current shell session:\n\n"
           "\t{0} completion powershell | Out-String | Invoke-Expression\n\n"
           "To load completions for every new session, add the output of the above command\n"
           "to your powershell profile.\n",
           root),
       &GenPowerShellCompletion},
  };
  for (const auto& shell : shells) {
    auto sub = std::make_unique<Command>();
    sub->Use = std::string(shell.name);
    sub->Short = fmt::format("Generate the autocompletion script for {}", shell.name);
    sub->Long = shell.long_text;
    sub->Args = NoArgs();
    sub->DisableFlagsInUseLine = true;
    sub->ValidArgsFunction = [](Command&, const cli::Arguments&, std::string_view) {
      return CompletionResult{{}, ShellCompDirectiveNoFileComp};
    };
    // Copied out of the local table, because the run function lives on in the command tree after
    // the table is gone.
    auto gen = shell.gen;
    sub->RunE = [gen, descriptions, have_no_desc_flag](Command& c, const cli::Arguments&) -> Status {
      bool desc = descriptions;
      if (have_no_desc_flag) {
        // If the flag cannot be read, the error is passed over and the descriptions stay on.
        if (auto no = c.Flags().GetBool(kNoDescFlag); no && *no) desc = false;
      }
      c.OutOrStdout() << gen(c.Root()->Name(), desc);
      return {};
    };
    if (have_no_desc_flag) {
      // Defined when the flags are first needed, so a run that does not touch this shell's command
      // does not pay for it. The run function reads the flag by the same name.
      sub->FlagInit = [](Command& c) { c.Flags().BoolP(std::string(kNoDescFlag), "", false, std::string(kNoDescFlagUsage)); };
    }
    completion->AddCommand(std::move(sub));
  }
  AddCommand(std::move(completion));
}

// The scripts ask the program itself for candidates: they run "<program> __complete <words>"
// and read one candidate per line, then ":<directive>".

std::string GenBashCompletion(const std::string& root, bool descriptions) {
  // The choice of request word is how a script asks for descriptions or does without, as
  // RunComplete looks at that word.
  const std::string request = descriptions ? std::string(kShellCompRequestCmd) : std::string(kShellCompNoDescRequestCmd);
  std::string fn = root;
  // Used only to name the shell function: "my-tool" gives __my_tool_complete, while the script is
  // still registered for "my-tool".
  std::replace(fn.begin(), fn.end(), '-', '_');
  // The typed word is passed in quotes, so that an empty one still arrives as an argument. Output
  // without a colon counts as directive 0. Bash shows no descriptions here, so each line is cut at
  // its tab. With the file extension directive the candidates are extensions, and "json" and
  // "yaml" become the pattern "!*.@(json|yaml)". In this text a brace meant for the shell must be
  // doubled, or fmt takes it for a placeholder.
  return fmt::format(R"SCRIPT(# bash completion for {0}                                  -*- shell-script -*-

__{2}_complete()
{{
    local cur words cword
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion -n =: || return
    else
        # Bash breaks "--flag=value" into three words at the "="; put the pieces that touch in the
        # line together again, so that the flag and its value reach the program as one word.
        words=()
        local i w rest="${{COMP_LINE:0:COMP_POINT}}" trimmed
        for ((i = 0; i <= COMP_CWORD && i < ${{#COMP_WORDS[@]}}; i++)); do
            w="${{COMP_WORDS[i]}}"
            trimmed="${{rest#"${{rest%%[![:blank:]]*}}"}}"
            if [ $i -gt 0 ] && [ "${{trimmed}}" = "${{rest}}" ] &&
                {{ [ "${{w}}" = "=" ] || [ "${{words[-1]: -1}}" = "=" ]; }}; then
                words[-1]+="${{w}}"
            else
                words+=("${{w}}")
            fi
            rest="${{trimmed:${{#w}}}}"
        done
        cword=$((${{#words[@]}} - 1))
        cur="${{words[cword]}}"
    fi

    local requestComp="${{words[0]}} {1} ${{words[*]:1:cword-1}} \"${{cur}}\""
    local out directive
    out=$(eval "${{requestComp}}" 2>/dev/null)
    directive=${{out##*:}}
    out=${{out%:*}}
    if [ "${{directive}}" = "${{out}}" ]; then
        directive=0
    fi

    local shellCompDirectiveError=1
    local shellCompDirectiveNoSpace=2
    local shellCompDirectiveNoFileComp=4
    local shellCompDirectiveFilterFileExt=8
    local shellCompDirectiveFilterDirs=16

    if [ $((directive & shellCompDirectiveError)) -ne 0 ]; then
        return
    fi

    local IFS=$'\n'
    local candidates=()
    local line
    while IFS='' read -r line; do
        [ -z "${{line}}" ] && continue
        candidates+=("${{line%%$'\t'*}}")
    done <<< "${{out}}"

    # In "--flag=value" only the value is being completed: match the part after the "=", and give
    # the shell back the whole word only where "=" does not break words, as it then replaces all of it.
    local match="${{cur}}" prefix=""
    if [[ "${{cur}}" == -*=* ]]; then
        prefix="${{cur%%=*}}="
        match="${{cur#*=}}"
    fi

    if [ $((directive & shellCompDirectiveFilterDirs)) -ne 0 ]; then
        COMPREPLY=($(compgen -d -- "${{match}}"))
    elif [ $((directive & shellCompDirectiveFilterFileExt)) -ne 0 ]; then
        local exts
        exts=$(printf '%s|' "${{candidates[@]}}")
        COMPREPLY=($(compgen -f -X "!*.@(${{exts%|}})" -- "${{match}}"))
    else
        COMPREPLY=($(compgen -W "${{candidates[*]}}" -- "${{match}}"))
        if [ ${{#COMPREPLY[@]}} -eq 0 ] && [ $((directive & shellCompDirectiveNoFileComp)) -eq 0 ]; then
            COMPREPLY=($(compgen -f -- "${{match}}"))
        fi
        if [ $((directive & shellCompDirectiveNoSpace)) -ne 0 ] && type compopt >/dev/null 2>&1; then
            compopt -o nospace
        fi
    fi
    if [ -n "${{prefix}}" ] && [[ "${{COMP_WORDBREAKS}}" != *=* ]]; then
        COMPREPLY=("${{COMPREPLY[@]/#/${{prefix}}}}")
    fi
}}

complete -o default -F __{2}_complete {0}

)SCRIPT",
                     root, request, fn);
}

std::string GenZshCompletion(const std::string& root, bool descriptions) {
  const std::string request = descriptions ? std::string(kShellCompRequestCmd) : std::string(kShellCompNoDescRequestCmd);
  // _describe separates a value from its description with a colon, so colons in a candidate are
  // escaped before the tab is turned into one: "a:b", a tab and "text" become "a\:b:text". The
  // other order would escape the separator as well. The check at the end runs the function when
  // the script is itself being loaded as that function.
  return fmt::format(R"SCRIPT(#compdef {0}
compdef _{0} {0}

# zsh completion for {0}                                  -*- shell-script -*-

_{0}()
{{
    local shellCompDirectiveError=1
    local shellCompDirectiveNoSpace=2
    local shellCompDirectiveNoFileComp=4
    local shellCompDirectiveFilterFileExt=8
    local shellCompDirectiveFilterDirs=16

    local out directive comp
    local -a completions
    local -a args

    # The words after the program's own up to the one being completed, that one included: after
    # a blank it is the empty word, which tells the program that a new word begins.
    args=("${{words[@]:1:$((CURRENT-1))}}")

    out=$(${{words[1]}} {1} "${{args[@]}}" 2>/dev/null)
    directive=${{out##*:}}
    out=${{out%:*}}
    if [ "${{directive}}" = "${{out}}" ]; then
        directive=0
    fi

    if [ $((directive & shellCompDirectiveError)) -ne 0 ]; then
        return
    fi

    while IFS='\n' read -r comp; do
        [ -z "$comp" ] && continue
        comp=${{comp//:/\\:}}
        comp=${{comp//$'\t'/:}}
        completions+=("${{comp}}")
    done < <(printf "%s\n" "${{out[@]}}")

    if [ $((directive & shellCompDirectiveFilterDirs)) -ne 0 ]; then
        _arguments '*:dirname:_files -/'
        return
    fi
    if [ $((directive & shellCompDirectiveFilterFileExt)) -ne 0 ]; then
        local filteringCmd="_files"
        for comp in ${{completions[@]}}; do
            filteringCmd+=" -g '*.${{comp%%:*}}'"
        done
        eval ${{filteringCmd}}
        return
    fi

    local flags=""
    if [ $((directive & shellCompDirectiveNoSpace)) -ne 0 ]; then
        flags="-S ''"
    fi
    if [ ${{#completions[@]}} -gt 0 ]; then
        eval _describe "completions" completions ${{flags}}
    elif [ $((directive & shellCompDirectiveNoFileComp)) -eq 0 ]; then
        _arguments '*:filename:_files'
    fi
}}

if [ "$funcstack[1]" = "_{0}" ]; then
    _{0}
fi

)SCRIPT",
                     root, request);
}

std::string GenFishCompletion(const std::string& root, bool descriptions) {
  const std::string request = descriptions ? std::string(kShellCompRequestCmd) : std::string(kShellCompNoDescRequestCmd);
  // Trailing blank lines are dropped first, so that the last line is the directive. Candidates for
  // "--flag=" are bare values, so the flag part is put back in front of each. The bit for "no
  // files" is tested by division: 6 / 4 gives 1, which is odd, so it is set. If it is clear and
  // there are no candidates, the condition fails and fish completes by its own means.
  return fmt::format(R"SCRIPT(# fish completion for {0}                                  -*- shell-script -*-

function __{0}_perform_completion
    set -l args (commandline -opc)
    set -l lastArg (string escape -- (commandline -ct))
    set -l requestComp "$args[1] {1} $args[2..-1] $lastArg"
    set -l results (eval $requestComp 2> /dev/null)
    for line in $results[-1..1]
        if test (string trim -- $line) = ""
            set results $results[1..-2]
        else
            break
        end
    end
    set -l comps $results[1..-2]
    set -l directiveLine $results[-1]
    set -l flagPrefix (string match -r -- '-.*=' "$lastArg")
    for comp in $comps
        printf "%s%s\n" "$flagPrefix" "$comp"
    end
    printf "%s\n" "$directiveLine"
end

function __{0}_prepare_completions
    set -g __{0}_comp_results (__{0}_perform_completion)
    set -l directive (string sub --start 2 $__{0}_comp_results[-1])
    set --global __{0}_comp_results $__{0}_comp_results[1..-2]
    set -l shellCompDirectiveError 1
    set -l shellCompDirectiveNoFileComp 4
    if test $directive -eq $shellCompDirectiveError
        return 1
    end
    if test (math (math --scale 0 $directive / $shellCompDirectiveNoFileComp) % 2) -eq 1
        or test (count $__{0}_comp_results) -gt 0
        return 0
    end
    return 1
end

complete -c {0} -e
complete -c {0} -n '__{0}_prepare_completions' -f -a '$__{0}_comp_results'

)SCRIPT",
                     root, request);
}

std::string GenPowerShellCompletion(const std::string& root, bool descriptions) {
  const std::string request = descriptions ? std::string(kShellCompRequestCmd) : std::string(kShellCompNoDescRequestCmd);
  // The line is cut at the cursor, so text after it does not affect the answer. An empty word
  // would vanish from the joined string, so '' is added to stand for it. The last line is taken
  // off only when it is a colon and digits. A candidate without a description gets a blank,
  // because PowerShell's CompletionResult does not accept an empty tooltip.
  return fmt::format(R"SCRIPT(# powershell completion for {0}                                  -*- shell-script -*-

Register-ArgumentCompleter -CommandName '{0}' -ScriptBlock {{
    param($WordToComplete, $CommandAst, $CursorPosition)

    $Command = $CommandAst.CommandElements
    $Command = "$Command"
    if ($Command.Length -gt $CursorPosition) {{
        $Command = $Command.Substring(0, $CursorPosition)
    }}
    $Program, $Arguments = $Command.Split(" ", 2)
    $RequestComp = "$Program {1} $Arguments"
    if ($WordToComplete -eq "") {{
        $RequestComp = "$RequestComp ''"
    }}
    $Out = Invoke-Expression -Command "$RequestComp" 2>$null
    $Directive = 0
    if ($Out.Count -gt 0 -and $Out[-1] -match '^:(\d+)$') {{
        $Directive = [int]$Matches[1]
        $Out = $Out | Select-Object -SkipLast 1
    }}
    if (($Directive -band 1) -ne 0) {{ return }}
    $Out | Where-Object {{ $_ -like "$WordToComplete*" }} | ForEach-Object {{
        $Name, $Description = $_.Split("`t", 2)
        if (-not $Description) {{ $Description = " " }}
        [System.Management.Automation.CompletionResult]::new($Name, $Name, 'ParameterValue', $Description)
    }}
}}

)SCRIPT",
                     root, request);
}

}  // namespace kivo::cli
