#pragma once

#include "SelfUpdate.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

// The updater's one window: what is happening, the download's progress, and Cancel (while
// nothing has been changed yet) or Close (once it is over). When it closes it reports the
// updater's exit code: 0 after a successful update, 1 after a failed or cancelled one.
class UpdaterWindow : public QWidget {
    Q_OBJECT
public:
    UpdaterWindow(SelfUpdate* update, int languageCode, QWidget* parent = nullptr);
    // A window that only says text and ends with exitCode when closed.
    UpdaterWindow(const QString& text, int exitCode, int languageCode, QWidget* parent = nullptr);

    QString statusText() const;

    // Starts the updated program once the update is done; the default starts it detached.
    void setProgramStarter(std::function<bool(const QString&)> starter) { m_starter = std::move(starter); }

signals:
    void ended(int exitCode);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void onStage(SelfUpdate::Stage stage);
    void onFinished(bool ok);
    void showEnd(const QString& text, int exitCode);

    SelfUpdate* m_update = nullptr;
    int m_language;
    int m_exitCode = 1;
    bool m_over = false;
    QLabel* m_status = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_button = nullptr;
    std::function<bool(const QString&)> m_starter;
};
