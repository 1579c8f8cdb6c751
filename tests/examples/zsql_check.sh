#!/bin/sh
# Checks zsql's own behaviour (tests/examples/CMakeLists.txt runs it): the
# script is cut at ';' outside quotes, brackets and comments, a failed
# statement is named by number, line, code and text on stderr, the next one
# runs, and the exit status is 1.
#   zsql_check.sh ZSQL
set -eu
zsql=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zsql-check-XXXXXX")
trap 'rm -rf "$work"' EXIT
cat >"$work/script.sql" <<'SQL'
CREATE TABLE [semi;colon] (a String(20)); -- a comment; with a semicolon
INSERT INTO [semi;colon] VALUES ('one; two');
SELECT a FROM nowhere;
INSERT INTO [semi;colon] VALUES ("it\"s");
SELECT a FROM [semi;colon]
SQL
status=0
"$zsql" "$work/db.zds" "$work/script.sql" >"$work/out" 2>"$work/err" || status=$?
fail() { echo "zsql_check: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }
[ "$status" = 1 ] || fail "exit status $status, expected 1"
[ "$(cat "$work/err")" = "error in statement 3 (line 3): 602 Table Not Found" ] || fail "stderr"
cat >"$work/expected" <<'OUT'
> CREATE TABLE [semi;colon] (a String(20))
ok

> INSERT INTO [semi;colon] VALUES ('one; two')
(1 record affected)

> SELECT a FROM nowhere
> INSERT INTO [semi;colon] VALUES ("it\"s")
(1 record affected)

> SELECT a FROM [semi;colon]
a
--------
one; two
it"s
(2 rows)

OUT
diff -u "$work/expected" "$work/out" || fail "stdout differs"
# A second run opens the database it made.
echo "SELECT a FROM [semi;colon] WHERE a = 'one; two'" | "$zsql" "$work/db.zds" >"$work/out2" 2>&1 \
  || fail "reopen: $(cat "$work/out2")"
grep -qx '(1 row)' "$work/out2" || fail "reopen: $(cat "$work/out2")"
