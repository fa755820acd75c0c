// Real copies of the program in real windows under Wine: the cases every system shares, with the
// Windows platform plugin on Wine's desktop.
#include "tests/support/SingleInstanceCases.h"

#include <QtTest>

class TestWinSingleInstance : public SingleInstanceCases {
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestWinSingleInstance)
#include "tst_win_single_instance.moc"
