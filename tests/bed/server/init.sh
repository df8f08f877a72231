#!/bin/bash
# PID 1 of a bed until it becomes the stand-in systemd: builds the server's root
# (overlay, its own /proc, /sys, /run, /tmp, the knob files in place), creates the
# accounts with the server's own useradd, starts the sshd profiles, then executes
# the init. Runs inside the server's network, mount, PID, UTS and IPC namespaces.
#   init.sh BED_DIR NAME ROOT_DEVICE BED_SOURCE_DIR
set -euo pipefail
B=$1 name=$2 root_device=$3 src=$4
R=$B/root
hostname "$name"
# root's home starts empty, as on a fresh server: an opaque directory in the upper
# layer hides the host's /root (its dotfiles, and shell start-up that made every
# root login take seconds).
install -d -m 0700 "$B/fs/upper/root"
python3 -c 'import os, sys; os.setxattr(sys.argv[1], "trusted.overlay.opaque", b"y")' "$B/fs/upper/root"
# The device name is what findmnt reports as the source of /.
mount -t overlay "$root_device" -o "lowerdir=/,upperdir=$B/fs/upper,workdir=$B/fs/work" "$R"
mount -t proc proc "$R/proc"
mount --rbind /dev "$R/dev"
mount -t sysfs sysfs "$R/sys"
mount -t tmpfs -o mode=755 run "$R/run"
mount -t tmpfs -o mode=1777 tmp "$R/tmp"
mount -t tmpfs -o mode=1777 tmp "$R/var/tmp"
mkdir -p "$R/run/qvbed"/{knobs,logs,ssh,state} "$R/run/sshd" "$R/run/systemd"
for d in knobs logs ssh state; do mount --bind "$B/$d" "$R/run/qvbed/$d"; done
# The stand-in agent, where a test installs it from inside the server: the source
# tree may sit under /tmp, which the server sees as its own empty tmpfs.
install -m 0755 "$src/../agent/quorvel-agent" "$R/run/qvbed/quorvel-agent"

# Knob files stand in for what the server reports about itself.
rm -f "$R/etc/os-release"; : >"$R/etc/os-release"
mount --bind "$B/knobs/os-release" "$R/etc/os-release"
rm -f "$R/etc/hosts"; : >"$R/etc/hosts"
mount --bind "$B/knobs/hosts" "$R/etc/hosts"
mount --bind "$B/knobs/meminfo" "$R/proc/meminfo"
mount -t tmpfs -o mode=755 firmware "$R/sys/firmware"
mkdir -p "$R/sys/firmware/devicetree/base"
: >"$R/sys/firmware/devicetree/base/model"
mount --bind "$B/knobs/board-model" "$R/sys/firmware/devicetree/base/model"

# The init, the shims (first on every PATH: /usr/local/sbin leads root's PATH and
# sudo's secure_path, /usr/local/bin the users') and the logging login shell.
install -d "$R/usr/local/lib/qvbed"
install -m 0755 "$src/server/systemd" "$src/server/login-shell" "$R/usr/local/lib/qvbed/"
for tool in systemctl journalctl timedatectl uname sha256sum; do
  install -m 0755 "$src/server/$tool" "$R/usr/local/sbin/$tool"
  ln -sf "../sbin/$tool" "$R/usr/local/bin/$tool"
done
install -m 0600 "$B/secrets/chpasswd" "$R/run/chpasswd"

cd "$R"
mkdir -p run/oldroot
pivot_root . run/oldroot
cd /
umount -l /run/oldroot
rmdir /run/oldroot

export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
shell=/usr/local/lib/qvbed/login-shell
usermod -s "$shell" root
useradd -m -s "$shell" admin
useradd -m -s "$shell" deploy
useradd -m -s "$shell" plain
useradd -m -d "/home/o'neil" -s "$shell" quote
# SHA-512 rather than the slower default: the bed makes five accounts every time.
chpasswd -c SHA512 </run/chpasswd
rm -f /run/chpasswd
cat >/etc/sudoers.d/qvbed <<'SUDO'
Defaults secure_path="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
admin ALL=(ALL:ALL) ALL
deploy ALL=(ALL:ALL) NOPASSWD: ALL
SUDO
chmod 0440 /etc/sudoers.d/qvbed
install -d -m 0700 -o deploy -g deploy /home/deploy/.ssh
install -m 0600 -o deploy -g deploy /run/qvbed/ssh/deploy_ed25519.pub /home/deploy/.ssh/authorized_keys
cp -a /etc/skel/. /root/
install -d -m 0700 /root/.ssh
install -m 0600 /run/qvbed/ssh/root_ed25519.pub /root/.ssh/authorized_keys

for profile in default nofwd nopubkey nosftp; do
  /usr/sbin/sshd -D -e -f "/run/qvbed/ssh/sshd_$profile.conf" </dev/null >/dev/null \
    2>>"/run/qvbed/logs/sshd_$profile.log" &
done
exec /usr/local/lib/qvbed/systemd
