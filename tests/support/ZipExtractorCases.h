#pragma once

#include "tests/support/ZipBuilder.h"

#include <QMetaType>
#include <QObject>
#include <QTemporaryDir>

#include <memory>

Q_DECLARE_METATYPE(QList<ZipEntry>)

// Archive extraction cases that hold on every system, against real ZIP files, with their fixture:
// a fresh folder per case holding the package, the target folder and a folder beside it that
// nothing may reach. Each system's suite derives from this and adds its own cases.
class ZipExtractorCases : public QObject {
    Q_OBJECT

protected:
    // Entry types and permissions as ZIP tools store them.
    static constexpr quint32 regular = 0100644;
    static constexpr quint32 executable = 0100755;
    static constexpr quint32 folder = 0040755;
    static constexpr quint32 symlink = 0120777;
    static constexpr quint32 fifo = 0010644;

    // Rows (entries, reason) for names only this system refuses; good is the entry that goes first.
    virtual void addSystemRefusedNames(const ZipEntry& good) { Q_UNUSED(good) }
    // Rows (last entry, reason) for failures only this system has, found once files are written.
    virtual void addSystemFailures() {}

    // Changes or restores one byte of the entry whose data starts with "KORVANE-DAMAGE-MARK" (stored
    // uncompressed), so that only its checksum shows the damage.
    static bool setDamaged(const QString& zip, bool damaged);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_zip;
    QString m_target;
    QString m_outside;

private Q_SLOTS:
    void init();
    void samplePackages_data();
    void samplePackages();
    void refusedNames_data();
    void refusedNames();
    void damagedEntry();
    void failureLeavesFolderAsBefore_data();
    void failureLeavesFolderAsBefore();
    void sizeLyingEntries_data();
    void sizeLyingEntries();
    void byteCap();
    void requiredFile();
    void forbiddenFiles_data();
    void forbiddenFiles();
    void notAnArchive();
};
