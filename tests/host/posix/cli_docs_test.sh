#!/usr/bin/env bash
# The manual page, the bash completion and the installed layout agree with
# the tool: the page has no formatting warnings, every option --help lists
# is in the page and completes, and `cmake --install` puts each piece where
# man and bash-completion look for it.
#   cli_docs_test.sh TOOL SOURCE_DIR BUILD_DIR
set -uo pipefail
tool=$1 source=$2 build=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

page=$source/man/tarnwick.1
completion=$source/completions/tarnwick.bash

# --- The manual page formats without a warning.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man --warnings: $warnings"
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)

# --- Every long option of --help is in the page and in the completion.
options=$("$tool" --help | grep -E -- '^ +(-[a-zA-Z], )?--[a-z]' | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || fail "--help lists no options"
for option in $options; do
  grep -qF -- "$option" <<<"$rendered" || fail "$option is not in the manual page"
  grep -qF -- "$option" "$completion" || fail "$option is not in the completion"
done
for command in apply detect edit grep replace undo; do
  grep -qE "^ +$command( |$)" <<<"$rendered" || fail "the page does not describe $command"
done

# --- The completion completes. It is bash-completion's kind of script.
bash_completion=/usr/share/bash-completion/bash_completion
if [ ! -r "$bash_completion" ]; then
  fail "$bash_completion is missing (package bash-completion)"
else
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir "$scratch/dir" && touch "$scratch/results.txt"
  # complete LINE: what the completion offers for LINE (the cursor at its end).
  complete_line() {
    (
      cd "$scratch" || exit 1
      # shellcheck disable=SC1090
      . "$bash_completion" && . "$completion"
      compopt() { :; }  # only allowed inside a real completion
      read -ra COMP_WORDS <<<"$1"
      [[ $1 == *' ' ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE=$1 COMP_POINT=${#1}
      _tarnwick tarnwick "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
    )
  }
  check() {  # LINE EXPECTED
    local got
    got=$(complete_line "$1")
    [ "$got" = "$2" ] || fail "completing '$1' gave '$got', not '$2'"
  }
  check "tarnwick " "--help --version apply detect edit grep help replace undo "
  check "tarnwick help g" "grep "
  check "tarnwick ap" "apply "
  check "tarnwick apply --l" "--log-format= --log= --long-lines= --lossy "
  check "tarnwick apply --log-format " "plugin text "
  check "tarnwick apply --long-lines " "ask replace skip "
  check "tarnwick apply --long-lines=r" "replace "
  check "tarnwick apply --base " "dir "
  check "tarnwick apply --j" "--journal= "
  check "tarnwick apply --journal " "dir "
  check "tarnwick apply res" "results.txt "
  check "tarnwick apply --format " "auto code-search colon heading json null paren quickfix vimgrep "
  check "tarnwick apply --original " "dir results.txt "
  check "tarnwick edit --d" "--dry-run "
  check "tarnwick edit --format " "code-search colon paren vimgrep "
  check "tarnwick detect --" "--encoding= --help --verbose --version "
  check "tarnwick grep -E utf-16" "utf-16 utf-16be utf-16le "
  check "tarnwick apply --encoding e" "euc-jp "
  check "tarnwick grep --f" "--files-with-matches --fixed-strings --follow --format= "
  check "tarnwick grep --format " "code-search colon paren vimgrep "
  check "tarnwick grep -e pat res" "results.txt "
  check "tarnwick replace --p" "--preserve-case "
  check "tarnwick replace --rejects " "dir results.txt "
  check "tarnwick undo --" "--dry-run --help --journal= --list --version "
  check "tarnwick undo --journal " "dir "
fi

# --- cmake --install puts every piece in its place.
root=$(mktemp -d)
if cmake --install "$build" --prefix "$root/usr" >/dev/null; then
  for file in bin/tarnwick share/man/man1/tarnwick.1.gz share/bash-completion/completions/tarnwick \
              share/locale/ja/LC_MESSAGES/tarnwick.mo \
              share/doc/tarnwick/README.md share/doc/tarnwick/LICENSE share/doc/tarnwick/copyright \
              share/doc/tarnwick/changelog.gz; do
    [ -f "$root/usr/$file" ] || fail "cmake --install did not install $file"
  done
  "$root/usr/bin/tarnwick" --version | head -1 | grep -qx "tarnwick [0-9.]*" || fail "the installed tool has no version"
  # The installed tool finds its catalogue from where it was installed.
  japanese=$(LOCPATH=$build/test-locales LC_ALL=ja_JP.UTF-8 "$root/usr/bin/tarnwick" apply --base "$root/usr/bin/tarnwick" /dev/null 2>&1)
  grep -qF "◆指定されたベースディレクトリはディレクトリではありません。" <<<"$japanese" ||
    fail "the installed tool does not speak Japanese under ja_JP.UTF-8: $japanese"
  installed=$(LC_ALL=C.UTF-8 man --warnings -l "$root/usr/share/man/man1/tarnwick.1.gz" 2>&1 >/dev/null)
  [ -z "$installed" ] || fail "the installed page: $installed"
else
  fail "cmake --install failed"
fi
rm -rf "$root"

[ "$failures" -eq 0 ] && echo "cli_docs_test: passed" || echo "cli_docs_test: $failures failures"
[ "$failures" -eq 0 ]
