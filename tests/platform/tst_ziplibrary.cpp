// libzip is opened when a package is first unpacked, not linked: the load from several threads at
// once, and a library that is missing or is not libzip, reported by name and reason.
#include "platform/ZipArchive.h"

#include <QtTest>

#include <thread>
#include <vector>

class TestZipLibrary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadsOnceFromAnyThread() {
        // The extraction threads may be the first to ask; every caller gets the one table.
        std::vector<const ZipLibrary*> tables(4, nullptr);
        std::vector<QString> errors(tables.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < tables.size(); ++i)
            threads.emplace_back([&, i] { tables[i] = loadZipLibrary(&errors[i]); });
        for (std::thread& thread : threads)
            thread.join();
        QVERIFY2(tables[0], qPrintable(errors[0]));
        for (const ZipLibrary* table : tables)
            QCOMPARE(table, tables[0]);
        QCOMPARE(&zipLibrary(), tables[0]);
        QVERIFY(tables[0]->zip_open && tables[0]->zip_error_fini);

        // The table is the library's own: a missing archive is reported through it.
        int code = 0;
        QVERIFY(!tables[0]->zip_open("/nonexistent/package.zip", ZIP_RDONLY, &code));
        QCOMPARE(code, ZIP_ER_NOENT);
    }

    void failuresNameLibraryAndReason_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("reason"); // a regular expression
        QTest::newRow("no such library") << "libzip-absent.so.9"
                                         << "libzip-absent\\.so\\.9: cannot open shared object file";
        // A real library, without libzip's functions: the first one missing is named.
        QTest::newRow("not libzip") << "libm.so.6"
                                    << "zip_open not found: .*undefined symbol: zip_open";
    }

    void failuresNameLibraryAndReason() {
        QFETCH(QString, library);
        QFETCH(QString, reason);
        ZipLibrary table;
        QString error;
        QVERIFY(!loadZipLibraryFrom(library.toLocal8Bit().constData(), &table, &error));
        QVERIFY2(error.startsWith(QStringLiteral("cannot load the ZIP library ") + library + ": "),
                 qPrintable(error));
        QVERIFY2(QRegularExpression(reason).match(error).hasMatch(), qPrintable(error));
        QVERIFY(!table.zip_open); // left as it was
    }
};

QTEST_GUILESS_MAIN(TestZipLibrary)
#include "tst_ziplibrary.moc"
