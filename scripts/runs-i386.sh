#!/usr/bin/env bash
# Whether this machine's kernel runs 32-bit x86 programs (IA-32 emulation):
# exit status 0 when it does. Some kernels are built without it, and there
# Wine's 32-bit half cannot run; Debian's `wine` would still choose it once
# installed. The probe is the smallest i386 program: it exits with 0.
set -euo pipefail
probe=$(mktemp /tmp/corvane-i386-probe.XXXXXX)
trap 'rm -f "$probe"' EXIT
# ELF header (52 bytes), one loadable segment (32 bytes), then
# `mov ebx, 0; mov eax, 1; int 0x80` (exit(0)): 96 bytes at 0x08048000.
printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$probe"
printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' >>"$probe"
printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00' >>"$probe"
printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' >>"$probe"
printf '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' >>"$probe"
printf '\xbb\x00\x00\x00\x00\xb8\x01\x00\x00\x00\xcd\x80' >>"$probe"
chmod 700 "$probe"
"$probe" 2>/dev/null
