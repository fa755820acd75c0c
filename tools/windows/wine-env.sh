# Sourced by the Windows scripts: how Windows programs built here run under Wine.
#   wine_setup <sdk>              environment for programs that load their DLLs from the SDK
#   wine_template <folder>        makes (once) the prefix that per-run prefixes are copied from
#   wine_device_template <folder> the same, with Wine's HID bus reading hidraw nodes (for the emulated bus)
#   wine_prefix_copy <template> <prefix> <home>
#                                 a private prefix whose documents and downloads are <home>'s

export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers when a prefix is made; the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

winpath() { printf 'Z:%s' "${1//\//\\}"; }

wine_setup() {
    local sdk=$1 gcc
    gcc=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
    # The test programs are not deployed: Qt, OpenSSL, libzip and the C++ runtime come from where they
    # were built, the Qt plugins from the SDK.
    WINEPATH="$(winpath "$sdk/bin");$(winpath /usr/x86_64-w64-mingw32/lib);$(winpath "$gcc")"
    export WINEPATH
    QT_PLUGIN_PATH=$(winpath "$sdk/plugins")
    export QT_PLUGIN_PATH
    wine_pass_qt_environment
}

# Wine keeps the Linux side's QT_* variables from Windows programs (they would misdirect a Windows
# Qt); a variable spelt WINEQT_* reaches them as QT_*. Hands on every QT_* variable set here.
wine_pass_qt_environment() {
    local name
    for name in $(compgen -e); do
        case "$name" in
            QT_*) export "WINE$name=${!name}" ;;
        esac
    done
}

wine_template() {
    local template=$1
    mkdir -p "$(dirname "$template")"
    (
        # Suites start side by side: one makes the template, the others wait for it.
        flock 8
        if [ ! -f "$template/.korvane-ready" ]; then
            rm -rf "$template"
            # The user folders of a prefix point into HOME when HOME has them: a home of its own
            # keeps them inside the prefix.
            mkdir -p "$template.home"
            HOME=$template.home WINEPREFIX=$template wineboot -i >/dev/null 2>&1
            WINEPREFIX=$template wineserver -w
            touch "$template/.korvane-ready"
        fi
    ) 8>"$template.lock"
}

# Wine's udev bus, which reads hidraw nodes, starts only with its SDL bus off. The prefix is made once
# per machine and Wine version: a run copies it in about a second instead of booting a new one (20 s).
wine_device_template() {
    local template=$1
    mkdir -p "$(dirname "$template")"
    (
        flock 8
        if [ ! -f "$template/.korvane-ready" ]; then
            rm -rf "$template"
            mkdir -p "$template.home"
            HOME=$template.home WINEPREFIX=$template wineboot -i >/dev/null 2>&1
            HOME=$template.home WINEPREFIX=$template wine reg add \
                'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f >/dev/null 2>&1
            WINEPREFIX=$template wineserver -w
            grep -q '"Enable SDL"=dword:00000000' "$template/system.reg" || return 1
            touch "$template/.korvane-ready"
        fi
    ) 8>"$template.lock"
}

wine_device_template_dir() {
    printf '%s/korvane/wine-devices-%s' "${XDG_CACHE_HOME:-$HOME/.cache}" "$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' _)"
}

wine_prefix_copy() {
    local template=$1 prefix=$2 home=$3 user f
    rm -rf "$prefix"
    # Files are shared with the template, except the registry, which Wine rewrites in place.
    cp -al "$template" "$prefix"
    for f in system.reg user.reg userdef.reg; do
        [ -f "$template/$f" ] && cp --remove-destination "$template/$f" "$prefix/$f"
    done
    mkdir -p "$home/Documents" "$home/Downloads" "$home/Desktop"
    for user in "$prefix"/drive_c/users/*; do
        [ "$(basename "$user")" = Public ] && continue
        for f in Documents Downloads Desktop; do
            rm -rf "${user:?}/$f"
            ln -s "$home/$f" "$user/$f"
        done
        # Temp too: a run's files never meet another run's.
        rm -rf "${user:?}/AppData/Local/Temp"
        mkdir -p "$home/Temp"
        ln -s "$home/Temp" "$user/AppData/Local/Temp"
    done
}

# Starts a private X server and exports DISPLAY; its process id goes to XVFB_PID.
wine_xvfb() {
    local dir=$1 n
    rm -f "$dir/display"
    Xvfb -displayfd 9 -noreset -screen 0 1280x800x24 -nolisten tcp 9>"$dir/display" >/dev/null 2>&1 &
    XVFB_PID=$!
    for n in $(seq 100); do
        [ -s "$dir/display" ] && break
        sleep 0.1
    done
    [ -s "$dir/display" ] || return 1
    DISPLAY=:$(tr -d '\n' < "$dir/display")
    export DISPLAY
}
