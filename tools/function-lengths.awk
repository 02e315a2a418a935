# Lengths of the functions of C++ sources, from the first line of a function's
# header to its closing brace (free functions, member functions, constructors,
# entry points; lambdas count with the function around them). Prints
# "lines file:line header", one function a line. The house limit is 60 lines:
#   awk -f tools/function-lengths.awk src/*.cpp src/*.h | sort -rn | head
# A heuristic reader of C++, not a parser: it drops comments to the end of a
# line, string and character literals and preprocessor lines, and takes an
# opening brace outside a function for a function body when the statement
# before it has a parenthesis and is not a namespace, class, struct, enum or
# an initialiser (`= {`).
function flush_stmt() { stmt = ""; stmt_line = 0 }
FNR == 1 { depth = 0; infn = 0; flush_stmt() }
{
  line = $0
  gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
  gsub(/'([^'\\]|\\.)*'/, "''", line)
  sub(/\/\/.*$/, "", line)
  if (line ~ /^[ \t]*#/) next
  n = length(line)
  for (i = 1; i <= n; i++) {
    c = substr(line, i, 1)
    if (!infn && stmt_line == 0 && c !~ /[ \t]/) stmt_line = FNR
    if (c == "{") {
      if (!infn) {
        s = stmt
        gsub(/^[ \t]+/, "", s)
        container = (s ~ /^(template[^(]*)?(namespace|struct|class|enum|union)([ \t]|$)/) || (s ~ /^extern/ && s !~ /\(/)
        init = (s ~ /=[ \t]*$/) || (s !~ /\(/)
        if (!container && !init) { infn = 1; fn_depth = depth; fn_start = stmt_line; fn_name = s }
      }
      depth++
      if (!infn) flush_stmt()
    } else if (c == "}") {
      depth--
      if (infn && depth == fn_depth) {
        infn = 0
        gsub(/[ \t]+/, " ", fn_name)
        printf "%d %s:%d %s\n", FNR - fn_start + 1, FILENAME, fn_start, substr(fn_name, 1, 70)
      }
      if (!infn) flush_stmt()
    } else if (c == ";") {
      if (!infn) flush_stmt()
    } else if (!infn) {
      stmt = stmt c
    }
  }
  if (!infn) stmt = stmt " "
}
