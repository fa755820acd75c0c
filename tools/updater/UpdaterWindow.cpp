/*
 * Shows one update's progress, or a fixed end message, and turns the way it ends into an exit code
 * carried by ended. In the update form it follows the SelfUpdate signals: stage changes set the
 * text, progress drives a bar of 1000 steps, and finished closes at once after a cancel, shows a
 * failure with Close, or starts the updated program after a short pause. Until m_over is set, both
 * the button and the window's close box cancel the update; after that they close the window and
 * emit ended with the stored code.
 */
#include "UpdaterWindow.h"

#include "UpdaterTexts.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Long enough to read "Starting KORVANE…" before the window goes.
constexpr int startDelayMs = 800;
} // namespace

UpdaterWindow::UpdaterWindow(SelfUpdate* update, int languageCode, QWidget* parent)
    : QWidget(parent), m_update(update), m_language(languageCode) {
    build();
    // The default starter; setProgramStarter may replace it any time before the start timer fires.
    m_starter = [](const QString& program) { return QProcess::startDetached(program, {}); };
    connect(m_update, &SelfUpdate::stageChanged, this, &UpdaterWindow::onStage);
    connect(m_update, &SelfUpdate::progress, this, [this](qreal fraction) {
        m_bar->setRange(0, 1000);
        // Maps the fraction onto 1000 steps, e.g. 0.4567 becomes 456. Setting the range here turns
        // the busy bar from build into a measured one.
        m_bar->setValue(int(fraction * 1000));
    });
    connect(m_update, &SelfUpdate::programStillRunning, this,
            [this] { m_status->setText(UpdaterTexts::stillRunning(m_language)); });
    connect(m_update, &SelfUpdate::finished, this, &UpdaterWindow::onFinished);
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_over)
            close();
        else
            m_update->cancel();
    });
    // Shows the current stage at once, since stageChanged fires only on later changes.
    onStage(m_update->stage());
}

UpdaterWindow::UpdaterWindow(const QString& text, int exitCode, int languageCode, QWidget* parent)
    : QWidget(parent), m_language(languageCode) {
    build();
    connect(m_button, &QPushButton::clicked, this, &QWidget::close);
    showEnd(text, exitCode);
}

void UpdaterWindow::build() {
    setWindowTitle(UpdaterTexts::windowTitle(m_language));
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setMinimumHeight(48);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progress"));
    m_bar->setRange(0, 0); // busy until the download announces its size
    m_button = new QPushButton(UpdaterTexts::cancelButton(m_language), this);
    m_button->setObjectName(QStringLiteral("button"));
    layout->addWidget(m_status);
    layout->addWidget(m_bar);
    layout->addWidget(m_button, 0, Qt::AlignRight);
}

QString UpdaterWindow::statusText() const {
    return m_status->text();
}

void UpdaterWindow::onStage(SelfUpdate::Stage stage) {
    if (stage == SelfUpdate::Stage::Failed)
        return;
    m_status->setText(UpdaterTexts::stageText(m_language, stage));
    if (stage == SelfUpdate::Stage::Installing || stage == SelfUpdate::Stage::Reporting)
        m_button->setEnabled(false); // the program file may be changing now
}

void UpdaterWindow::onFinished(bool ok) {
    if (!ok) {
        if (m_update->failure() == SelfUpdate::Failure::Cancelled) {
            // A cancel ends without showing anything, with exit code 1.
            m_exitCode = 1;
            m_over = true;
            close();
            return;
        }
        showEnd(UpdaterTexts::failureText(m_language, m_update->failure(), m_update->targetPath()), 1);
        return;
    }
    m_bar->setRange(0, 1);
    m_bar->setValue(1);
    m_exitCode = 0;
    // Exit code 0 stays even if the start below fails, since the program file has already been
    // replaced.
    QTimer::singleShot(startDelayMs, this, [this] {
        const QString program = m_update->targetPath();
        if (m_starter(program)) {
            m_over = true;
            close();
        } else {
            // The window stays open with Close, so the user learns the program did not start.
            showEnd(UpdaterTexts::startFailed(m_language, program), 0);
        }
    });
}

void UpdaterWindow::showEnd(const QString& text, int exitCode) {
    m_over = true;
    m_exitCode = exitCode;
    m_status->setText(text);
    m_bar->hide();
    m_button->setText(UpdaterTexts::closeButton(m_language));
    m_button->setEnabled(true);
}

void UpdaterWindow::closeEvent(QCloseEvent* event) {
    if (!m_over) {
        // Closing the window while waiting or downloading is a cancel; once installing, it waits.
        event->ignore();
        if (m_update)
            m_update->cancel();
        return;
    }
    event->accept();
    // main ties ended to the application's exit; without it the event loop would keep running,
    // because quitting on the last window close is turned off.
    emit ended(m_exitCode);
}
