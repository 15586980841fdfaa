#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes zvst's bash completion from zvst's own --help, so that it always
offers the commands and options the program has.

usage: make_completion.py PATH_TO_ZVST OUTPUT

The command tree is walked through `zvst [COMMAND...] --help`: the
"Commands:" section names a command's children, the "Options:" section
(with its option groups) its options: the first column of each line holds
the names, then a type when the option takes a value. The module's command_tree() is also what the tests use
to read the tree.
"""
import os
import re
import subprocess
import sys

# Fixed values offered after an option, besides those its help lists as its
# type in lower case, "leaf|all" (upper case words such as FILE|DIR stand
# for a value); any other option that takes a value completes file names.
OPTION_VALUES = {
    "--passin": "pass: env: file: fd: stdin",
    "--passout": "pass: env: file: fd: stdin",
}
# An option whose help names its values in words: --hash names the digests
# of zvst's digest table, "a digest name (sha1, sha224, ...)", --type of
# signer new its key types, "a key type (p256, p384, ...)".
NAMED_VALUES = re.compile(r"a (?:digest name|key type) \(([^)]*)\)")


def sections(help_text):
    """{section title: [lines]} for the "Title:" sections of a help text,
    each ending at the first empty line."""
    found, title = {}, None
    for line in help_text.splitlines():
        if not line.strip():
            title = None
        elif not line.startswith(" ") and line.endswith(":"):
            title = line[:-1]
            found[title] = []
        elif title is not None:
            found[title].append(line)
    return found


def first_column(line):
    return line.strip().split("  ")[0].split()


def indent(line):
    return len(line) - len(line.lstrip(" "))


# What the help may print after an option's names and type, in the same column.
REQUIREMENT_WORDS = ("(needs", "(required)", "Needs:", "Excludes:", "REQUIRED")
# A type that is its values: "leaf|all", "codesign".
LITERAL_VALUES = re.compile(r"[a-z0-9][a-z0-9-]*(\|[a-z0-9][a-z0-9-]*)*")


def parse_help(help_text):
    """(children, options): the subcommand names, and for each option line
    (names, values): values None for a flag, else the list of fixed values
    its type names (leaf|all), empty when any value goes. Options of an option group are indented further
    than the others; lines indented to the description column carry a
    description on."""
    parts = sections(help_text)
    children = [first_column(line)[0] for line in parts.get("Commands", [])
                if indent(line) == 2]
    options = []
    for line in parts.get("Options", []):
        if not line.lstrip().startswith("-") or indent(line) > 8:
            continue
        column = first_column(line)
        values = None
        if len(column) > 1 and column[1] not in REQUIREMENT_WORDS:
            listed = LITERAL_VALUES.fullmatch(column[1])
            named = NAMED_VALUES.search(line)
            values = (column[1].split("|") if listed else
                      named.group(1).split(", ") if named else [])
        options.append((column[0].split(","), values))
    return children, options


def help_of(zvst, path):
    result = subprocess.run([zvst, *path, "--help"], capture_output=True, text=True, timeout=60,
                            check=True)
    return result.stdout


def command_tree(zvst):
    """{command path tuple: (children, options)}, from the root () down."""
    tree, pending = {}, [()]
    while pending:
        path = pending.pop(0)
        children, options = parse_help(help_of(zvst, path))
        tree[path] = (children, options)
        pending.extend(path + (child,) for child in children)
    return tree


def bash_words(words):
    return " ".join(words).replace("'", "")


def completion_script(tree):
    commands, options, valued, values = [], [], set(), dict(OPTION_VALUES)
    long_names = lambda opts: [n for names, _ in opts for n in names if n.startswith("--")]
    # The top level's options are taken after any command too.
    top = long_names(tree[()][1])
    for path, (children, opts) in tree.items():
        key = " ".join(("zvst",) + path)
        if children:
            commands.append(f"  ['{key}']='{bash_words(children)}'")
        names = long_names(opts)
        names += [n for n in top if n not in names]
        options.append(f"  ['{key}']='{bash_words(names)}'")
        for names, listed in opts:
            if listed is None:
                continue
            valued.update(names)
            if listed:
                values.update((n, " ".join(listed)) for n in names)
    values = [f"  ['{name}']='{bash_words(words.split())}'" for name, words in sorted(values.items())]
    return TEMPLATE.format(commands="\n".join(commands), options="\n".join(options),
                           valued=bash_words(sorted(valued)), values="\n".join(values))


TEMPLATE = r"""# bash completion for zvst: commands, subcommands and options.
# Generated from zvst's own --help by make_completion.py; do not edit.

# The children of each command, and the long options taken after it.
declare -gA _zvst_commands=(
{commands}
)
declare -gA _zvst_options=(
{options}
)
# Options that take a value, and the fixed values some of them take.
_zvst_valued=' {valued} '
declare -gA _zvst_values=(
{values}
)

_zvst() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD - 1]}}
  local path=zvst word i skip=0
  # The command path: the words before the cursor that name commands,
  # leaving out options and the values of options that take one.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${{COMP_WORDS[i]}}
    if ((skip)); then
      skip=0
    elif [[ $_zvst_valued == *" $word "* ]]; then
      skip=1
    elif [[ $word != -* && " ${{_zvst_commands[$path]-}} " == *" $word "* ]]; then
      path+=" $word"
    fi
  done
  COMPREPLY=()
  if [[ $_zvst_valued == *" $prev "* ]]; then
    if [[ -n ${{_zvst_values[$prev]-}} ]]; then
      COMPREPLY=($(compgen -W "${{_zvst_values[$prev]}}" -- "$cur"))
    else
      COMPREPLY=($(compgen -f -- "$cur"))
    fi
  elif [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${{_zvst_options[$path]-}}" -- "$cur"))
  elif [[ -n ${{_zvst_commands[$path]-}} ]]; then
    COMPREPLY=($(compgen -W "${{_zvst_commands[$path]}}" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}}
complete -o filenames -F _zvst zvst
"""


def main():
    zvst, output = sys.argv[1:3]
    script = completion_script(command_tree(zvst))
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output + ".tmp", "w") as f:
        f.write(script)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
