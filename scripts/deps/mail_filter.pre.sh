#!/usr/bin/env bash
# Keeps dpkg from unpacking the mail server's documentation tree: nothing here needs it.
set -euo pipefail
conf=/etc/dpkg/dpkg.cfg.d/mail_filter-nodoc
want='path-exclude=/usr/share/doc/dovecot-core/*
path-exclude=/usr/share/doc/dovecot-dev/*'
if [ "$(cat "$conf" 2>/dev/null || true)" != "$want" ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  printf '%s\n' "$want" | $sudo_cmd tee "$conf" >/dev/null
fi
