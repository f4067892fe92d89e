// Writes bash's completion of vastrel-render: its options, the choices of
// each choice option (the lens models among them), the codecs this build's
// FFmpeg offers and the names --animate moves, all from the tables the
// parser reads, so the completion cannot drift from the program. Run at
// build time:
//
//   vastrel-bash-completion VASTREL-RENDER.BASH

#include <cstdio>
#include <string>

#include "cli/option_rows.h"
#include "lens/lens_motion.h"
#include "movie/movie_formats.h"

namespace {

using vastrel::cli::OptionRow;
using vastrel::cli::ValueKind;

// The words that may follow `row`, space-separated; empty for a number or
// text that has no list.
std::string value_words(const OptionRow& row) {
  std::string words;
  const auto add = [&words](const std::string& word) {
    words += words.empty() ? word : " " + word;
  };
  if (row.choices) {
    for (const vastrel::cli::OptionChoice& choice : row.choices()) add(choice.text);
  } else if (std::string(row.name) == "--codec") {
    add("list");
    for (const vastrel::MovieCodec& codec : vastrel::movie_codecs()) add(codec.name);
  } else if (std::string(row.name) == "--animate") {
    for (int q = 0; q <= static_cast<int>(vastrel::LensQuantity::Distance); ++q) {
      add(std::string(vastrel::lens_quantity_name(static_cast<vastrel::LensQuantity>(q))) + "=");
    }
  }
  return words;
}

std::string script() {
  std::string options;
  std::string cases;
  std::string numbers;
  for (const OptionRow& row : vastrel::cli::render_option_rows()) {
    options += options.empty() ? row.name : std::string(" ") + row.name;
    if (row.alias) options += std::string(" ") + row.alias;
    if (row.kind == ValueKind::Flag || row.kind == ValueKind::Help) continue;
    const std::string words = value_words(row);
    if (words.empty()) {
      numbers += numbers.empty() ? row.name : std::string("|") + row.name;
      continue;
    }
    // --animate's names end in '=': no space after them.
    const bool open_ended = words.back() == '=';
    cases += std::string("    ") + row.name + ")\n      " +
             (open_ended ? "compopt -o nospace\n      " : "") + "COMPREPLY=($(compgen -W \"" +
             words + "\" -- \"$current\"))\n      return ;;\n";
  }
  return "# bash completion for vastrel-render, made from its option table.\n"
         "_vastrel_render() {\n"
         "  local current=${COMP_WORDS[COMP_CWORD]}\n"
         "  local previous=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  case $previous in\n" +
         cases + "    " + numbers +
         ")\n"
         "      return ;;  # a number\n"
         "  esac\n"
         "  if [[ $current == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"" +
         options +
         "\" -- \"$current\"))\n"
         "    return\n"
         "  fi\n"
         "  compopt -o filenames\n"
         "  COMPREPLY=($(compgen -f -- \"$current\"))\n"
         "}\n"
         "complete -F _vastrel_render vastrel-render\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s VASTREL-RENDER.BASH\n", argv[0]);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "w");
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  const std::string text = script();
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
