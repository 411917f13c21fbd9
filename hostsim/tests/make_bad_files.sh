#!/usr/bin/env bash
# Makes the special files the bad-input tests give host-sim as paths:
#   make_bad_files.sh FOLDER MODULE
# FOLDER/fifo (a named pipe nobody writes to) and FOLDER/cut.so (MODULE cut
# to half its size, so that its segments and section table run past the end).
set -eu
folder=$1
module=$2
rm -rf "$folder"
mkdir -p "$folder"
mkfifo "$folder/fifo"
size=$(stat -c %s "$module")
head -c $((size / 2)) "$module" >"$folder/cut.so"
