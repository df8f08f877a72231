#!/usr/bin/env bash
# Runs a test command with its own HOME and XDG directories in a temp dir, and
# as asked: --sshd real sshd servers in network namespaces (sshd_env.sh), --bed a simulated
# Ubuntu server (tests/bed/bed run; --bed-site with the update site publishing the stand-in agent), --bus a private session bus, --bare-bus a private session bus that
# starts no service on demand (only what the test starts itself is on it),
# --keyring an unlocked gnome-keyring on a private bus, --x11 an Xvfb display. Everything started here is
# stopped here; the temp dir is removed unless QV_KEEP_TMP is set.
set -uo pipefail
bus=0 bare=0 keyring=0 x11=0 sshd=0 bed=0 site=0
while (($#)); do
  case $1 in
    --isolated) ;;
    --bus) bus=1 ;;
    --bare-bus) bus=1 bare=1 ;;
    --keyring) bus=1 keyring=1 ;;
    --x11) x11=1 bus=1 ;;
    --sshd) sshd=1 ;;
    --bed) bed=1 ;;
    --bed-site) bed=1 site=1 ;;
    --) shift; break ;;
    *) echo "isolated.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [[ ${QV_ISOLATED_INNER:-} != 1 ]]; then
  tmp=$(mktemp -d /tmp/qvtest.XXXXXX)
  trap '[[ -n ${QV_KEEP_TMP:-} ]] || rm -rf "$tmp"' EXIT
  mkdir -p "$tmp"/{home,config,data,cache,runtime}
  chmod 0700 "$tmp/runtime"
  export QV_TEST_TMP=$tmp HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data \
    XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/runtime NO_AT_BRIDGE=1 GTK_A11Y=none
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY COMPUTERNAME
  export QV_ISOLATED_INNER=1
  args=()
  ((keyring)) && args+=(--keyring)
  ((x11)) && args+=(--x11)
  ((sshd)) && args+=(--sshd)
  ((bed)) && args+=(--bed)
  ((site)) && args+=(--bed-site)
  if ((bare)); then
    # Without service directories the bus activates nothing, e.g. no gnome-keyring.
    cat >"$tmp/bare-bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-run-session --config-file="$tmp/bare-bus.conf" -- "$0" "${args[@]}" -- "$@"
  elif ((bus)); then
    dbus-run-session -- "$0" "${args[@]}" -- "$@"
  else
    "$0" "${args[@]}" -- "$@"
  fi
  exit $?
fi

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
trap cleanup EXIT

if ((keyring)); then
  # --unlock creates the login keyring and makes it the default collection.
  printf '%s' "test-keyring-password" | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$QV_TEST_TMP/keyring.env" 2>"$QV_TEST_TMP/keyring.log" &
  pids+=($!)
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.05
  done
fi

if ((x11)); then
  # The server takes the first free display itself (its socket bind is the claim) and writes the
  # number once it accepts connections; choosing a number here from lock files races with other
  # tests starting at the same moment.
  mkfifo "$QV_TEST_TMP/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$QV_TEST_TMP/xvfb.display" \
    >"$QV_TEST_TMP/xvfb.log" 2>&1 &
  pids+=($!)
  n=
  # End of file (the server died) ends the read at once.
  read -r -t 20 n <"$QV_TEST_TMP/xvfb.display"
  if [[ ! $n =~ ^[0-9]+$ ]]; then
    echo "isolated.sh: Xvfb did not start:" >&2
    cat "$QV_TEST_TMP/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$n"
fi

if ((bed)); then
  bed_options=()
  ((site)) && bed_options+=(--site)
  "$(dirname "$0")/../bed/bed" run "${bed_options[@]}" -- "$@"
elif ((sshd)); then
  "$(dirname "$0")/sshd_env.sh" -- "$@"
else
  "$@"
fi
