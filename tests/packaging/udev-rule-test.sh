#!/bin/sh
# The udev rule against simulated devices: udev's own rule engine (udevadm test) sees a device
# tree from umockdev, in a mount namespace where our rule is the only one, so no system rule can
# add or hide the tag. Only the program's device (vendor, product and version) gets user access;
# another gadget on the same generic vendor id does not.
#   udev-rule-test.sh RULES_FILE
set -eu
rule=$1
# The mount namespace needs root; ctest reports exit code 77 as skipped.
if [ "$(id -u)" != 0 ] || ! command -v udevadm >/dev/null || ! command -v umockdev-run >/dev/null; then
    echo "needs root, udevadm and umockdev-run" >&2
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/rules" "$work/empty"
cp "$rule" "$work/rules/"

# tags VENDOR PRODUCT VERSION: the tags the rule gives the hidraw node of such a device.
tags() {
    cat >"$work/device.umockdev" <<DEVICE
P: /devices/pci0000:00/usb1/1-1
N: bus/usb/001/002
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=$1
A: idProduct=$2
A: bcdDevice=$3

P: /devices/pci0000:00/usb1/1-1/1-1:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface

P: /devices/pci0000:00/usb1/1-1/1-1:1.0/0003:$1:$2.0001
E: SUBSYSTEM=hid

P: /devices/pci0000:00/usb1/1-1/1-1:1.0/0003:$1:$2.0001/hidraw/hidraw0
N: hidraw0
E: SUBSYSTEM=hidraw
E: DEVNAME=/dev/hidraw0
DEVICE
    unshare -m sh -c '
        mount --bind "$1/rules" /usr/lib/udev/rules.d &&
        mount --bind "$1/empty" /etc/udev/rules.d &&
        mount -t tmpfs korvane-udev-test /run &&
        umockdev-run -d "$1/device.umockdev" -- udevadm test --action=add /sys/class/hidraw/hidraw0 2>&1
    ' sh "$work" | sed -n 's/^CURRENT_TAGS=//p'
}

failed=0
# vendor product version expected-tags
while read -r vendor product version expected; do
    got=$(tags "$vendor" "$product" "$version")
    case $got in *:uaccess:*) got=uaccess ;; *) got=none ;; esac
    if [ "$got" = "$expected" ]; then
        echo "ok   $vendor:$product version $version: $got"
    else
        echo "FAIL $vendor:$product version $version: $got, expected $expected"
        failed=1
    fi
done <<'TABLE'
0483 5750 0200 uaccess
0483 5750 0100 none
0483 5750 0201 none
0483 5751 0200 none
1234 5750 0200 none
TABLE
exit $failed
