/*
 * Supplies each line the updater window shows, in Chinese, English and Spanish, chosen on every
 * call by the language code. pick maps a code to one of three UTF-8 literals and falls back to
 * English for any code it does not know. failureText builds a message from the failure kind and
 * puts the program path in where the message names it. Each failure message except the one for
 * None ends with the sentence that the installed version is unchanged.
 */
#include "UpdaterTexts.h"

#include "core/AppContext.h"

namespace {
// The literals are UTF-8 source text; fromUtf8 keeps the Chinese and accented characters intact.
QString pick(int languageCode, const char* zh, const char* en, const char* es) {
    switch (languageCode) {
    case LanguageChinese:
        return QString::fromUtf8(zh);
    case LanguageSpanish:
        return QString::fromUtf8(es);
    default:
        return QString::fromUtf8(en);
    }
}

// failureText appends this sentence to each failure message.
QString unchanged(int languageCode) {
    return pick(languageCode, "已安装的版本保持不变。", "The installed version is unchanged.",
                "La versión instalada no ha cambiado.");
}
} // namespace

namespace UpdaterTexts {

QString windowTitle(int languageCode) {
    // Only the suffix is translated; the product name stays in front in every language.
    return QStringLiteral("KORVANE ") +
           pick(languageCode, "软件更新", "Software Update", "Actualización de software");
}

QString stageText(int languageCode, SelfUpdate::Stage stage) {
    switch (stage) {
    case SelfUpdate::Stage::Idle:
    // Idle shares the waiting text, so the window's first onStage, made before start, already
    // reads as waiting.
    case SelfUpdate::Stage::Waiting:
        return pick(languageCode, "正在等待 KORVANE 退出…", "Waiting for KORVANE to close…",
                    "Esperando a que KORVANE se cierre…");
    case SelfUpdate::Stage::Downloading:
        return pick(languageCode, "正在下载新版本…", "Downloading the new version…",
                    "Descargando la nueva versión…");
    case SelfUpdate::Stage::Installing:
    // Posting the record happens after the replace but is not shown as a step of its own.
    case SelfUpdate::Stage::Reporting:
        return pick(languageCode, "正在安装新版本…", "Installing the new version…",
                    "Instalando la nueva versión…");
    case SelfUpdate::Stage::Done:
        return pick(languageCode, "更新完成，正在启动 KORVANE…", "Update complete. Starting KORVANE…",
                    "Actualización completada. Iniciando KORVANE…");
    case SelfUpdate::Stage::Failed:
        // Failed has no stage text; the window shows failureText instead and ignores this stage in
        // onStage.
        break;
    }
    return QString();
}

QString stillRunning(int languageCode) {
    return pick(languageCode, "KORVANE 仍在运行。请关闭它，更新随后自动继续。",
                "KORVANE is still running. Please close it; the update then goes on by itself.",
                "KORVANE sigue en ejecución. Ciérrelo y la actualización continuará sola.");
}

// Example: NotWritable with path /opt/x/prog gives "No permission to replace /opt/x/prog. Update
// it as a user who may, or with the system's package manager." followed by a space and "The
// installed version is unchanged."
QString failureText(int languageCode, SelfUpdate::Failure failure, const QString& programPath) {
    QString text;
    switch (failure) {
    case SelfUpdate::Failure::None:
        // Returns at once, so None gets neither a message nor the closing sentence.
        return QString();
    case SelfUpdate::Failure::NoDownload:
        text = pick(languageCode, "服务器没有提供新版本的下载地址。",
                    "The server gave no download address for the new version.",
                    "El servidor no indicó dónde descargar la nueva versión.");
        break;
    case SelfUpdate::Failure::InsecureDownload:
        text = pick(
            languageCode, "新版本的下载地址不是安全的 HTTPS 地址，已拒绝更新。",
            "The new version's download address is not a secure HTTPS address, so the update was refused.",
            "La dirección de descarga de la nueva versión no es una dirección HTTPS segura; se rechazó "
            "la actualización.");
        break;
    case SelfUpdate::Failure::PackageManaged:
        text = pick(languageCode, "%1 由系统的软件包管理器安装，请使用软件包管理器更新。",
                    "%1 was installed by the system's package manager. Update it with the package manager.",
                    "%1 se instaló con el gestor de paquetes del sistema. Actualícelo con el gestor de "
                    "paquetes.")
                   .arg(programPath);
        break;
    case SelfUpdate::Failure::NotWritable:
        text =
            pick(
                languageCode, "没有权限替换 %1。请使用有权限的用户或系统的软件包管理器进行更新。",
                "No permission to replace %1. Update it as a user who may, or with the system's package "
                "manager.",
                "No hay permiso para reemplazar %1. Actualícelo con un usuario autorizado o con el gestor de "
                "paquetes del sistema.")
                .arg(programPath);
        break;
    case SelfUpdate::Failure::DownloadFailed:
        text = pick(languageCode, "下载新版本失败，请检查网络后重试。",
                    "Downloading the new version failed. Check the network and try again.",
                    "La descarga de la nueva versión falló. Compruebe la red e inténtelo de nuevo.");
        break;
    case SelfUpdate::Failure::NoProgram:
        text = pick(languageCode, "下载的文件中没有适用于本机的 KORVANE 程序。",
                    "The download holds no KORVANE program for this computer.",
                    "La descarga no contiene ningún programa KORVANE para este equipo.");
        break;
    case SelfUpdate::Failure::InstallFailed:
        text = pick(languageCode, "无法替换 %1。", "Could not replace %1.", "No se pudo reemplazar %1.")
                   .arg(programPath);
        break;
    case SelfUpdate::Failure::Cancelled:
        text = pick(languageCode, "更新已取消。", "Update cancelled.", "Actualización cancelada.");
        break;
    case SelfUpdate::Failure::NoRoom:
        text =
            pick(languageCode, "磁盘空间不足，无法下载新版本。请释放空间后重试。",
                 "There is not enough room on the disk for the new version. Free some space and try again.",
                 "No hay espacio suficiente en el disco para la nueva versión. Libere espacio e inténtelo de "
                 "nuevo.");
        break;
    }
    // A single space joins the two sentences in every language, Chinese included.
    return text + QLatin1Char(' ') + unchanged(languageCode);
}

// Shown after a successful replace when the new program could not be started, so it does not claim
// the old version is unchanged.
QString startFailed(int languageCode, const QString& programPath) {
    return pick(languageCode, "KORVANE 已更新，但无法启动 %1。",
                "KORVANE was updated, but %1 could not be started.",
                "KORVANE se actualizó, pero no se pudo iniciar %1.")
        .arg(programPath);
}

QString notOnItsOwn(int languageCode) {
    return pick(languageCode, "此程序由 KORVANE 启动以更新自身，不能单独运行。",
                "This program is started by KORVANE to update itself; it cannot run on its own.",
                "KORVANE inicia este programa para actualizarse; no puede ejecutarse por sí solo.");
}

// Shown while the run can still be stopped; showEnd swaps it for the closeButton text.
QString cancelButton(int languageCode) {
    return pick(languageCode, "取消", "Cancel", "Cancelar");
}

QString closeButton(int languageCode) {
    return pick(languageCode, "关闭", "Close", "Cerrar");
}

} // namespace UpdaterTexts
