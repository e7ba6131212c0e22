// Shell completion scripts for bindlet, written from its declared commands
// and options: the same case tables for bash and zsh, and in each shell's
// terms the walk over the words typed so far.
#include "command_line/completion.h"

#include <utility>

#include "common/text.h"

namespace {

// What the scripts know of one command: its path ("", "build", "target add"),
// its commands, its options, and what each value or operand is.
struct command_info {
  std::string path;
  std::vector<std::string> commands;
  std::vector<std::string> options;
  std::vector<std::pair<std::string, std::string>> kinds;  // option ("": operands), value name
};

// True when the command is shown to users: one in no group is left out.
bool is_listed(const CLI::App *c) { return !c->get_group().empty(); }

// Adds the entry of cmd, then walks down into its listed commands. The path passed in is the key
// under which the scripts look a command up. A command that is left out is not entered either, so
// whatever is declared below it stays out of the scripts too.
void collect(const CLI::App &cmd, const std::string &path, std::vector<command_info> *out) {
  command_info info;
  info.path = path;
  // With a filter, CLI11 gives the commands as declared; without one it would give those parsed
  // from the current command line.
  for (const CLI::App *c : cmd.get_subcommands(is_listed)) info.commands.push_back(c->get_name());
  for (const CLI::Option *o : cmd.get_options()) {
    if (o->get_group().empty()) continue;
    // A flag expects no items, so it gets no kind, and the scripts then take the word after it as
    // a word of its own and not as its value.
    bool valued = o->get_items_expected_min() > 0 && !o->get_type_name().empty();
    if (!o->nonpositional()) {
      // Operands have no name to be looked up by, so they share the key "". With two of them, two
      // arms with the same pattern are written and the shell takes the first, so the first
      // operand's value name serves for all.
      if (valued) info.kinds.push_back({"", o->get_type_name()});
      continue;
    }
    // The names get their dashes here because the scripts look up the word as typed. An option
    // declared as -o and --output gives two entries with the same value name.
    std::vector<std::string> names;
    for (const std::string &s : o->get_snames()) names.push_back("-" + s);
    for (const std::string &l : o->get_lnames()) names.push_back("--" + l);
    for (const std::string &n : names) {
      info.options.push_back(n);
      if (valued) info.kinds.push_back({n, o->get_type_name()});
    }
  }
  out->push_back(info);
  for (const CLI::App *c : cmd.get_subcommands(is_listed)) {
    // The root's path is empty and must not leave a leading space: "target" comes from "" and
    // "target", then "target add" from "target" and "add". The scripts join the words they meet in
    // the same way, with single spaces.
    collect(*c, path.empty() ? c->get_name() : path + " " + c->get_name(), out);
  }
}

// The scripts split these lists again at spaces, so a word must not hold one itself.
std::string joined(const std::vector<std::string> &words) {
  std::string out;
  for (const std::string &w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The functions that both shells share: _bindlet_commands PATH and
// _bindlet_options PATH print those of the command PATH, _bindlet_kind PATH
// OPTION the value name of OPTION ("": of the operands), or nothing when it
// takes no value.
std::string tables(const std::vector<command_info> &commands) {
  std::string out =
      "# _bindlet_commands PATH: the commands of the command PATH (\"\": bindlet).\n"
      "_bindlet_commands() {\n  case $1 in\n";
  for (const command_info &c : commands) {
    // Without an arm the function prints nothing, and the scripts take empty output to mean that
    // the command has no commands and that its operands come next.
    if (c.commands.empty()) continue;
    out += "    " + shell_quoted(c.path) + ") printf '%s\\n' " + shell_quoted(joined(c.commands)) +
           " ;;\n";
  }
  out +=
      "  esac\n}\n\n# _bindlet_options PATH: the options of the command PATH.\n"
      "_bindlet_options() {\n  case $1 in\n";
  for (const command_info &c : commands) {
    if (c.options.empty()) continue;
    out += "    " + shell_quoted(c.path) + ") printf '%s\\n' " + shell_quoted(joined(c.options)) +
           " ;;\n";
  }
  out +=
      "  esac\n}\n\n"
      "# _bindlet_kind PATH OPTION: what the value of OPTION is (OPTION \"\": the\n"
      "# operands); nothing for an option that takes no value.\n"
      "_bindlet_kind() {\n  case \"$1:$2\" in\n";
  for (const command_info &c : commands) {
    for (const auto &k : c.kinds) {
      // The path and the option make one key: build with --output gives "build:--output", its
      // operands "build:", and the operands of bindlet itself ":".
      out += "    " + shell_quoted(c.path + ":" + k.first) + ") printf '%s\\n' " +
             shell_quoted(k.second) + " ;;\n";
    }
  }
  out += "  esac\n}\n";
  return out;
}

// The case arms of the value names with words of their own: for bash,
// "NAME) compgen -W 'WORDS' ...", for zsh "NAME) compadd -- 'WORD' ...".
std::string word_arms(const value_words &words, bool zsh) {
  // These arms come after the fixed ones for FILE, PATH, DIR and TARGET in both scripts. A case
  // runs the first arm that matches, so an entry under one of those four names would have no
  // effect.
  std::string out;
  for (const auto &w : words) {
    out += "    " + shell_quoted(w.first) + ") ";
    // zsh gets each word as an argument of its own and does the matching itself. bash gets one
    // string, which compgen -W splits, and keeps what begins with $2, the word typed so far.
    if (zsh) {
      out += "compadd --";
      for (const std::string &word : w.second) out += " " + shell_quoted(word);
    } else {
      out +=
          "mapfile -t COMPREPLY < <(compgen -W " + shell_quoted(joined(w.second)) + " -- \"$2\")";
    }
    out += " ;;\n";
  }
  return out;
}

std::string bash_script(const std::vector<command_info> &commands, const value_words &words) {
  std::string out =
      "# bash completion for bindlet, written by 'bindlet completion bash' from the\n"
      "# declarations of its command line.\n\n" +
      tables(commands) +
      "\n"
      "# _bindlet_values KIND WORD PREFIX: completes WORD as a value of KIND; PREFIX\n"
      "# is the targets folder that --prefix gave on the line.\n"
      "_bindlet_values() {\n"
      "  local exe=${COMP_WORDS[0]/#\\~/$HOME}\n"
      "  case $1 in\n"
      "    FILE|PATH|OUTPUT) compopt -o filenames 2>/dev/null\n"
      "      mapfile -t COMPREPLY < <(compgen -f -- \"$2\") ;;\n"
      "    DIR) compopt -o filenames 2>/dev/null\n"
      "      mapfile -t COMPREPLY < <(compgen -d -- \"$2\") ;;\n"
      "    TARGET) mapfile -t COMPREPLY < <(compgen -W \"$(\"$exe\" target list \\\n"
      "        ${3:+--prefix \"$3\"} 2>/dev/null | cut -d' ' -f1)\" -- \"$2\") ;;\n" +
      word_arms(words, false) +
      "  esac\n"
      "}\n"
      "\n"
      "_bindlet() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local cmd='' word option='' prefix='' kind ended=0 i\n"
      "  local -a operands=()\n"
      "  COMPREPLY=()\n"
      "  # The command, and the operands typed after it; an option's value is\n"
      "  # skipped, also after a '=' that bash makes a word of its own.\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    word=${COMP_WORDS[i]}\n"
      "    if ((!ended)) && [[ $word == -- ]]; then\n"
      "      ended=1\n"
      "    elif ((!ended)) && [[ $word == -* ]]; then\n"
      "      if [[ -n $(_bindlet_kind \"$cmd\" \"$word\") ]]; then\n"
      "        if ((i + 1 < COMP_CWORD)) && [[ ${COMP_WORDS[i+1]} == = ]]; then ((i++)); fi\n"
      "        if ((i + 1 < COMP_CWORD)); then\n"
      "          ((i++))\n"
      "          if [[ $word == --prefix ]]; then prefix=${COMP_WORDS[i]}; fi\n"
      "        fi\n"
      "      fi\n"
      "    elif ((${#operands[@]} == 0)) &&\n"
      "         [[ \" $(_bindlet_commands \"$cmd\") \" == *\" $word \"* ]]; then\n"
      "      cmd=${cmd:+$cmd }$word\n"
      "    else\n"
      "      operands+=(\"$word\")\n"
      "    fi\n"
      "  done\n"
      "  if ((!ended)); then\n"
      "    if [[ $cur == = && $prev == -* ]]; then\n"
      "      option=$prev\n"
      "      cur=''\n"
      "    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
      "      option=${COMP_WORDS[COMP_CWORD-2]}\n"
      "    elif [[ $prev == -* ]]; then\n"
      "      option=$prev\n"
      "    fi\n"
      "  fi\n"
      "  if [[ -n $option ]]; then\n"
      "    kind=$(_bindlet_kind \"$cmd\" \"$option\")\n"
      "    if [[ -n $kind ]]; then\n"
      "      _bindlet_values \"$kind\" \"$cur\" \"$prefix\"\n"
      "      return 0\n"
      "    fi\n"
      "  fi\n"
      "  if ((!ended)) && [[ $cur == -* ]]; then\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"$(_bindlet_options \"$cmd\")\" -- \"$cur\")\n"
      "    return 0\n"
      "  fi\n"
      "  local commands\n"
      "  commands=$(_bindlet_commands \"$cmd\")\n"
      "  if [[ -n $commands ]] && ((${#operands[@]} == 0)); then\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"$commands\" -- \"$cur\")\n"
      "    return 0\n"
      "  fi\n"
      "  kind=$(_bindlet_kind \"$cmd\" '')\n"
      "  if [[ $kind == COMMAND ]]; then\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"$(_bindlet_commands \"${operands[*]}\")\" -- "
      "\"$cur\")\n"
      "    return 0\n"
      "  fi\n"
      "  _bindlet_values \"$kind\" \"$cur\" \"$prefix\"\n"
      "}\n"
      "complete -F _bindlet bindlet\n";
  return out;
}

std::string zsh_script(const std::vector<command_info> &commands, const value_words &words) {
  std::string out =
      "#compdef bindlet\n"
      "# zsh completion for bindlet, written by 'bindlet completion zsh' from the\n"
      "# declarations of its command line.\n\n" +
      tables(commands) +
      "\n"
      "# _bindlet_values KIND PREFIX: completes a value of KIND; PREFIX is the\n"
      "# targets folder that --prefix gave on the line.\n"
      "_bindlet_values() {\n"
      "  local exe=${words[1]/#\\~/$HOME}\n"
      "  local -a prefix\n"
      "  if [[ -n $2 ]]; then prefix=(--prefix \"$2\"); fi\n"
      "  case $1 in\n"
      "    FILE|PATH|OUTPUT) _files ;;\n"
      "    DIR) _files -/ ;;\n"
      "    TARGET) compadd -- ${${(f)\"$(\"$exe\" target list $prefix 2>/dev/null)\"}%% *} ;;\n" +
      word_arms(words, true) +
      "  esac\n"
      "}\n"
      "\n"
      "_bindlet() {\n"
      "  local cmd='' word option='' prefix='' kind cur=${words[CURRENT]} ended=0\n"
      "  local -i i=2\n"
      "  local -a operands commands\n"
      "  # The command, and the operands typed after it; an option's value is skipped.\n"
      "  while (( i < CURRENT )); do\n"
      "    word=${words[i]}\n"
      "    commands=(${=\"$(_bindlet_commands \"$cmd\")\"})\n"
      "    if (( !ended )) && [[ $word == -- ]]; then\n"
      "      ended=1\n"
      "    elif (( !ended )) && [[ $word == -* ]]; then\n"
      "      if [[ -n $(_bindlet_kind \"$cmd\" \"$word\") ]] && (( i + 1 < CURRENT )); then\n"
      "        (( i++ ))\n"
      "        if [[ $word == --prefix ]]; then prefix=${words[i]}; fi\n"
      "      fi\n"
      "    elif (( ${#operands} == 0 && ${commands[(Ie)$word]} )); then\n"
      "      cmd=${cmd:+$cmd }$word\n"
      "    else\n"
      "      operands+=(\"$word\")\n"
      "    fi\n"
      "    (( i++ ))\n"
      "  done\n"
      "  if (( !ended )); then\n"
      "    if [[ $cur == --*=* ]]; then\n"
      "      option=${cur%%=*}\n"
      "      compset -P '*='\n"
      "    elif (( CURRENT > 2 )) && [[ ${words[CURRENT-1]} == -* ]]; then\n"
      "      option=${words[CURRENT-1]}\n"
      "    fi\n"
      "  fi\n"
      "  if [[ -n $option ]]; then\n"
      "    kind=$(_bindlet_kind \"$cmd\" \"$option\")\n"
      "    if [[ -n $kind ]]; then\n"
      "      _bindlet_values \"$kind\" \"$prefix\"\n"
      "      return\n"
      "    fi\n"
      "  fi\n"
      "  if (( !ended )) && [[ $cur == -* ]]; then\n"
      "    compadd -- ${=\"$(_bindlet_options \"$cmd\")\"}\n"
      "    return\n"
      "  fi\n"
      "  commands=(${=\"$(_bindlet_commands \"$cmd\")\"})\n"
      "  if (( ${#commands} && ${#operands} == 0 )); then\n"
      "    compadd -- $commands\n"
      "    return\n"
      "  fi\n"
      "  kind=$(_bindlet_kind \"$cmd\" '')\n"
      "  if [[ $kind == COMMAND ]]; then\n"
      "    compadd -- ${=\"$(_bindlet_commands \"${(j: :)operands}\")\"}\n"
      "    return\n"
      "  fi\n"
      "  _bindlet_values \"$kind\" \"$prefix\"\n"
      "}\n"
      "\n"
      "_bindlet \"$@\"\n";
  return out;
}

}  // namespace

std::string completion_script(const CLI::App &root, const std::string &shell,
                              const value_words &words) {
  std::vector<command_info> commands;
  // The root goes in under the path "" whatever its own name is, which matches the empty cmd that
  // both scripts start from.
  collect(root, "", &commands);
  if (shell == "bash") return bash_script(commands, words);
  if (shell == "zsh") return zsh_script(commands, words);
  // A script that was written is never empty, so "" can only mean a shell that is not known here.
  // The names are compared exactly.
  return "";
}
