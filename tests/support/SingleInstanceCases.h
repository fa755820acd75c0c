#pragma once

#include "ProgramCopies.h"

#include <QObject>

// One copy of the program at a time, with real copies in real windows: a second copy shows the
// notice in the user's language and ends with 0 once it is answered, and a killed copy does not
// keep the next one from starting. Each system's suite derives from this and adds its own cases.
class SingleInstanceCases : public QObject {
    Q_OBJECT

protected:
    static const QString kMainTitle;
    ProgramCopies m_copies;

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void twoCopiesAtOnce_data();
    void twoCopiesAtOnce();
    void startsAfterKilledCopy();
};
