#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

// One command's options, read with the toolkit's parser; help and mistakes are written here in the
// interface language (the toolkit's own texts would be English).
class CliParser {
    Q_DECLARE_TR_FUNCTIONS(KorvaneCli)
public:
    // command: as typed; summary: one line on what it does.
    CliParser(const QString& command, const QString& summary);

    // An option with a value when valueName is given. --help is always there.
    void addOption(const QStringList& names, const QString& description,
                   const QString& valueName = QString());
    void addJsonOption();
    void addOfflineOption();
    void addDeviceOption();

    // Reads arguments (the command's name first). Returns -1 to go on; otherwise the command's exit
    // code, with its help printed (0) or the mistake said on standard error (ExitUsage).
    int parse(const QStringList& arguments);

    bool isSet(const QString& name) const { return m_parser.isSet(name); }
    QString value(const QString& name) const { return m_parser.value(name); }
    QString helpText() const;

    // The line that follows every usage error.
    static QString tryHelp(const QString& command = QString());

private:
    struct Entry {
        QStringList names;
        QString valueName;
        QString description;
    };
    QString m_command;
    QString m_summary;
    QList<Entry> m_entries;
    QCommandLineParser m_parser;
};

// The program's name as typed in help and messages.
inline const QString cliProgram = QStringLiteral("korvane-cli");
