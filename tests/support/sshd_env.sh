#!/usr/bin/env bash
# Runs a command in a client network namespace joined by a veth pair to a server
# namespace that holds real OpenSSH sshd instances and small TCP peers. Needs root.
#   sshd_env.sh [--delay-ms N] -- COMMAND…
# The command sees (all on the server side, reached as 127.77.0.1 from the client):
#   QV_SSHD_HOST=127.77.0.1  QV_SSHD_PORT (main sshd)  QV_SSHD_NOFWD_PORT (forwarding off)
#   QV_SSHD_SILENT_PORT (accepts TCP, never speaks)  QV_SSHD_CLOSED_PORT (nothing listens)
#   QV_SSHD_STRICT_PORT (MaxAuthTries 1: the first refused attempt ends the connection)
#   QV_SSHD_KBDINT_PORT (passwords only through keyboard-interactive, checked by PAM's pam_unix)
#   QV_SSHD_KBDINT_STRICT_PORT (the same with MaxAuthTries 1)
#   QV_SSHD_REFUSING_PORT (answers the version exchange with a disconnect, QV_REFUSAL_TEXT)
#   QV_SSHD_HANGUP_PORT (writes a line and closes unread, as OpenSSH does past MaxStartups)
#   QV_DROPBEAR_PORT (Dropbear with the same user, password and authorised keys;
#     host key QV_SSHD_DIR/dropbear_ed25519.pub in OpenSSH form)
#   QV_SSH_USER, QV_SSH_PASSWORD; keys in QV_SSH_KEYS: id_ed25519, id_rsa, id_rsa_pem (PEM),
#   id_ed25519_enc (passphrase in QV_SSH_KEY_PASSPHRASE); their .pub halves are authorised;
#   id_unlisted is authorised nowhere.
#   Host keys: QV_SSHD_DIR/hostkey_ed25519{,.pub}, hostkey_rsa{,.pub}.
#   Peers on the server's own 127.0.0.1: echo 7447, sink 7448, http 7449, source 7450 (QV_SOURCE_BYTES).
#   With --delay-ms N: QV_SSHD_DELAYED_PORT reaches the main sshd with N ms added each way.
# Everything started here is stopped here, by PID; the namespaces are deleted.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
delay_ms=0
while (($#)); do
  case $1 in
    --delay-ms) delay_ms=$2; shift ;;
    --) shift; break ;;
    *) echo "sshd_env.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if ((EUID != 0)); then echo "sshd_env.sh: needs root (network namespaces)" >&2; exit 77; fi

T=$(mktemp -d /tmp/qvsshd.XXXXXX)
chmod 755 "$T"
tag=$(printf '%04x' $(($$ % 65536)))
s=qvs$tag c=qvc$tag
pids=()
cleanup() {
  for f in "$T"/sshd_*.owned; do [[ -f $f ]] && pids+=("$(cat "$f")"); done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  ip netns del "$s" 2>/dev/null
  ip netns del "$c" 2>/dev/null
  [[ -n ${QV_KEEP_TMP:-} ]] || rm -rf "$T"
}
trap cleanup EXIT

ip netns add "$s" && ip netns add "$c" || exit 1
ip link add "${s}v" netns "$s" type veth peer name "${c}v" netns "$c" || exit 1
for ns in $s $c; do
  ip -n "$ns" link set lo up
  ip -n "$ns" addr del 127.0.0.1/8 dev lo
  ip -n "$ns" addr add 127.0.0.1/32 dev lo
  ip netns exec "$ns" sysctl -qw net.ipv4.conf.all.route_localnet=1
done
ip -n "$s" addr add 127.77.0.1/24 dev "${s}v"; ip -n "$s" link set "${s}v" up
ip -n "$c" addr add 127.77.0.2/24 dev "${c}v"; ip -n "$c" link set "${c}v" up

user=qvtest
password="pw-$(head -c 9 /dev/urandom | base64 | tr -d '/+=')"
passphrase="pp-$(head -c 9 /dev/urandom | base64 | tr -d '/+=')"
mkdir -p "$T/keys" "$T/home/$user" "$T/authorized_keys" /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$T/hostkey_ed25519"
ssh-keygen -q -t rsa -b 2048 -N '' -f "$T/hostkey_rsa"
ssh-keygen -q -t ed25519 -N '' -C qv-ed25519 -f "$T/keys/id_ed25519"
ssh-keygen -q -t rsa -b 3072 -N '' -C qv-rsa -f "$T/keys/id_rsa"
ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -C qv-rsa-pem -f "$T/keys/id_rsa_pem"
ssh-keygen -q -t ed25519 -N "$passphrase" -C qv-enc -f "$T/keys/id_ed25519_enc"
cat "$T"/keys/*.pub >"$T/authorized_keys/$user"
ssh-keygen -q -t ed25519 -N '' -C qv-unlisted -f "$T/keys/id_unlisted"  # authorised nowhere
# Dropbear reads only ~/.ssh/authorized_keys.
mkdir -m 700 "$T/home/$user/.ssh"
cp "$T/authorized_keys/$user" "$T/home/$user/.ssh/authorized_keys"
dropbearkey -t ed25519 -f "$T/dropbear_ed25519" 2>/dev/null | grep '^ssh-ed25519 ' >"$T/dropbear_ed25519.pub"
# A PAM stack of its own for the keyboard-interactive sshd, mounted over /etc/pam.d
# in sshd's mount namespace only.
cp -a /etc/pam.d "$T/pam.d"
cat >"$T/pam.d/sshd" <<PAM
auth required pam_unix.so
account required pam_unix.so
session required pam_permit.so
password required pam_deny.so
PAM

# The test user exists only inside sshd's private mount namespace.
cp /etc/passwd "$T/passwd"; cp /etc/shadow "$T/shadow"; cp /etc/group "$T/group"
uid=$(( 60000 + RANDOM % 4000 ))
echo "$user:x:$uid:$uid::$T/home/$user:/bin/sh" >>"$T/passwd"
echo "$user:$(openssl passwd -6 "$password"):19000:0:99999:7:::" >>"$T/shadow"
echo "$user:x:$uid:" >>"$T/group"
chown -R "$uid:$uid" "$T/home/$user"

write_config() {  # name port forwarding [lines that win over the common ones]
  printf '%s\n' "${4:-}" >"$T/sshd_$1.conf"
  cat >>"$T/sshd_$1.conf" <<CONF
Port $2
ListenAddress 127.77.0.1
HostKey $T/hostkey_ed25519
HostKey $T/hostkey_rsa
PidFile $T/sshd_$1.pid
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $T/authorized_keys/%u
StrictModes no
AllowTcpForwarding $3
Subsystem sftp /usr/lib/openssh/sftp-server
LogLevel VERBOSE
MaxStartups 200
MaxSessions 200
CONF
}
port=2222 nofwd_port=2223 silent_port=2224 closed_port=2225
strict_port=2227 kbdint_port=2228 hangup_port=2229 refusing_port=2230 dropbear_port=2231
kbdint_strict_port=2232
refusal_text="Too many connections"
write_config main $port yes
write_config nofwd $nofwd_port no
write_config strict $strict_port no "MaxAuthTries 1"
write_config kbdint $kbdint_port no "UsePAM yes
PasswordAuthentication no
KbdInteractiveAuthentication yes"
write_config kbdint_strict $kbdint_strict_port no "UsePAM yes
PasswordAuthentication no
KbdInteractiveAuthentication yes
MaxAuthTries 1"

cat >"$T/server.sh" <<SH
mount --bind $T/passwd /etc/passwd
mount --bind $T/shadow /etc/shadow
mount --bind $T/group /etc/group
/usr/sbin/sshd -D -e -f $T/sshd_main.conf </dev/null >/dev/null 2>>$T/sshd_main.log &
echo \$! >$T/sshd_main.owned
/usr/sbin/sshd -D -e -f $T/sshd_nofwd.conf </dev/null >/dev/null 2>>$T/sshd_nofwd.log &
echo \$! >$T/sshd_nofwd.owned
/usr/sbin/sshd -D -e -f $T/sshd_strict.conf </dev/null >/dev/null 2>>$T/sshd_strict.log &
echo \$! >$T/sshd_strict.owned
/usr/sbin/dropbear -F -E -p 127.77.0.1:$dropbear_port -r $T/dropbear_ed25519 -P $T/dropbear.pid \
  </dev/null >/dev/null 2>>$T/dropbear.log &
echo \$! >$T/sshd_dropbear.owned
mount --bind $T/pam.d /etc/pam.d
/usr/sbin/sshd -D -e -f $T/sshd_kbdint.conf </dev/null >/dev/null 2>>$T/sshd_kbdint.log &
echo \$! >$T/sshd_kbdint.owned
/usr/sbin/sshd -D -e -f $T/sshd_kbdint_strict.conf </dev/null >/dev/null 2>>$T/sshd_kbdint_strict.log &
echo \$! >$T/sshd_kbdint_strict.owned
wait
SH
ip netns exec "$s" unshare --mount --propagation private bash "$T/server.sh" </dev/null >/dev/null 2>&1 &
pids+=($!)

server_bin=${QV_TEST_SERVER:-$here/../../build/tests/test-server}
start_peer() {  # address port mode [arg]
  ip netns exec "$s" "$server_bin" "$@" </dev/null >"$T/peer.$2" 2>&1 &
  pids+=($!)
}
start_peer 127.0.0.1 7447 echo
start_peer 127.0.0.1 7448 sink
start_peer 127.0.0.1 7449 http
start_peer 127.0.0.1 7450 source "${QV_SOURCE_BYTES:-268435456}"
start_peer 127.77.0.1 $silent_port silent
start_peer 127.77.0.1 $refusing_port refuse "$refusal_text"
start_peer 127.77.0.1 $hangup_port hangup "Exceeded MaxStartups"
delayed_port=2226
((delay_ms > 0)) && start_peer 127.77.0.1 $delayed_port delay "$delay_ms" 127.77.0.1 $port

wait_port() {  # port
  for _ in $(seq 200); do
    ip netns exec "$c" bash -c "exec 3<>/dev/tcp/127.77.0.1/$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "sshd_env.sh: port $1 did not open" >&2; return 1
}
for p in $port $nofwd_port $silent_port $strict_port $kbdint_port $kbdint_strict_port $hangup_port $refusing_port \
  $dropbear_port; do
  wait_port $p || exit 1
done
((delay_ms > 0)) && { wait_port $delayed_port || exit 1; }
for p in 7447 7448 7449 7450; do
  for _ in $(seq 100); do grep -q ready "$T/peer.$p" 2>/dev/null && break; sleep 0.05; done
done

export QV_SSHD_HOST=127.77.0.1 QV_SSHD_PORT=$port QV_SSHD_NOFWD_PORT=$nofwd_port
export QV_SSHD_SILENT_PORT=$silent_port QV_SSHD_CLOSED_PORT=$closed_port
export QV_SSHD_STRICT_PORT=$strict_port QV_SSHD_KBDINT_PORT=$kbdint_port
export QV_SSHD_KBDINT_STRICT_PORT=$kbdint_strict_port QV_SSHD_HANGUP_PORT=$hangup_port
export QV_SSHD_REFUSING_PORT=$refusing_port QV_REFUSAL_TEXT="$refusal_text" QV_DROPBEAR_PORT=$dropbear_port
export QV_SSH_USER=$user QV_SSH_PASSWORD=$password QV_SSH_KEYS=$T/keys QV_SSH_KEY_PASSPHRASE=$passphrase
((delay_ms > 0)) && export QV_SSHD_DELAYED_PORT=$delayed_port
export QV_SSHD_DIR=$T QV_SERVER_NETNS=$s QV_CLIENT_NETNS=$c
ip netns exec "$c" "$@"
