// Long random test of the firmware loader: mutated and random files never crash it, it never reads
// past the end of the file (the file ends right before an inaccessible page), and whatever it accepts
// is sent in full and ends with exactly one final checksum command.

#include "FirmwareTestSupport.h"

#include "device/firmware/FirmwareImage.h"

#include <QtTest>

#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace fwtest;

namespace {

// File bytes placed so that the byte after the last one lies on a page that may not be touched.
class GuardedBytes {
public:
    explicit GuardedBytes(const QByteArray& bytes) {
#ifdef Q_OS_WIN
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const size_t page = info.dwPageSize;
#else
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
#endif
        const size_t dataPages = (size_t(bytes.size()) + page - 1) / page + 1;
        m_length = (dataPages + 1) * page;
#ifdef Q_OS_WIN
        void* p = VirtualAlloc(nullptr, m_length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!p)
            return;
        m_base = static_cast<char*>(p);
        char* guard = m_base + dataPages * page;
        DWORD old = 0;
        if (!VirtualProtect(guard, page, PAGE_NOACCESS, &old)) {
            release();
            return;
        }
#else
        void* p = mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        m_base = static_cast<char*>(p);
        char* guard = m_base + dataPages * page;
        if (mprotect(guard, page, PROT_NONE) != 0) {
            release();
            return;
        }
#endif
        m_data = guard - bytes.size();
        memcpy(m_data, bytes.constData(), size_t(bytes.size()));
        m_bytes = QByteArray::fromRawData(m_data, bytes.size());
    }
    ~GuardedBytes() {
        release();
    }
    bool isValid() const {
        return m_base != nullptr;
    }
    const QByteArray& bytes() const {
        return m_bytes;
    }

private:
    void release() {
        if (!m_base)
            return;
#ifdef Q_OS_WIN
        VirtualFree(m_base, 0, MEM_RELEASE);
#else
        munmap(m_base, m_length);
#endif
        m_base = nullptr;
    }

    char* m_base = nullptr;
    char* m_data = nullptr;
    size_t m_length = 0;
    QByteArray m_bytes;
};

QByteArray mutate(QRandomGenerator& rng, QByteArray f) {
    const int edits = rng.bounded(1, 6);
    for (int i = 0; i < edits; ++i) {
        switch (rng.bounded(6)) {
        case 0: // flip a byte
            if (!f.isEmpty())
                f[rng.bounded(f.size())] = char(rng.bounded(256));
            break;
        case 1: // cut the file short
            f.truncate(rng.bounded(f.size() + 1));
            break;
        case 2: { // drop in a marker anywhere, the fixed offsets included
            const QList<QByteArray> tags = allTags();
            const QByteArray t = tags[rng.bounded(tags.size())];
            const int spots[] = {0, 4, 262143, 262148, 262152, rng.bounded(f.size() + 1)};
            const int at = spots[rng.bounded(6)];
            if (at <= f.size())
                f.replace(at, qMin(4, f.size() - at), t);
            break;
        }
        case 3: // grow it
            f += randomBytes(rng, rng.bounded(200));
            break;
        case 4: // change the family
            if (!f.isEmpty())
                f[0] = rng.bounded(2) ? 'W' : 'D';
            break;
        default: // a marker at the very end
            f += allTags()[rng.bounded(6)];
            break;
        }
    }
    return f;
}

} // namespace

class tst_firmware_fuzz : public QObject {
    Q_OBJECT

    int m_accepted = 0;

    // Loads the file; when accepted, the whole transfer is sent and every image it took goes out in
    // full. Returns the images the loader took (empty ones when refused). `known` is the file as it was
    // built, when no mutation touched it: its images are then those the loader must take.
    struct Taken {
        bool ok = false;
        int flags = 0;
        QByteArray dsp, mcu, panel;
    };
    Taken check(const QByteArray& raw, const FirmwareFileSpec* known = nullptr) {
        Taken t;
        GuardedBytes guarded(raw);
        [&] { QVERIFY(guarded.isValid()); }();
        if (!guarded.isValid())
            return t;

        // A fresh transfer for every file, queueing with payloads as in update mode.
        Owners o;
        o.link.updateMode = true;
        FirmwareLoader loader(o.firmware);
        t.ok = loader.LoadFirmwareBytes(guarded.bytes());
        if (!t.ok)
            return t;
        ++m_accepted;
        t.flags = o.firmware.sectionFlags;
        t.dsp = o.firmware.dspImage.remaining();
        t.mcu = o.firmware.mcuImage.remaining();
        t.panel = o.firmware.panelImage.remaining();
        [&] {
            QVERIFY(t.flags != 0 && (t.flags & ~7) == 0);
            QVERIFY(o.firmware.totalSteps > 0);
            if (known) {
                QCOMPARE(t.flags,
                         (known->hasMcu ? 1 : 0) | (known->hasDsp ? 2 : 0) | (known->hasPanel ? 4 : 0));
                QCOMPARE(t.mcu, known->mcu);
                QCOMPARE(t.panel, known->panel);
                QCOMPARE(t.dsp, known->dsp);
            }

            const QList<SentFrame> sent = drainTransfer(o, 40000);
            QVERIFY(!sent.isEmpty());
            QCOMPARE(sent.first().command, 0xFF);
            QCOMPARE(sent.last().command, int('9'));
            QCOMPARE(framesOf(sent, '9').size(), 1);
            QVERIFY(o.firmware.dspImage.isEmpty() && o.firmware.mcuImage.isEmpty() &&
                    o.firmware.panelImage.isEmpty());

            QByteArray panelSent, mcuSent, dspSent;
            for (const SentFrame& f : sent) {
                if (f.command == '1' || f.command == '2')
                    panelSent += f.payload;
                else if (f.command == '7' || f.command == '8')
                    mcuSent += f.payload;
                else if (f.command == ';')
                    dspSent += f.payload.mid(4);
            }
            if (t.panel.size() >= 4)
                QCOMPARE(panelSent.left(t.panel.size()), t.panel);
            if (t.mcu.size() >= 4)
                QCOMPARE(mcuSent.left(t.mcu.size()), t.mcu);
            if (!t.dsp.isEmpty())
                QCOMPARE(dspSent.left(dspLength - 31), t.dsp.left(dspLength - 31));
        }();
        return t;
    }

private slots:
    // Files at the edges of the format, their images worked out by hand.
    void edgeFiles_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("flags"); // 0: refused
        QTest::addColumn<QByteArray>("mcu");
        QTest::addColumn<QByteArray>("panel");
        QTest::newRow("ten bytes, the smallest usable")
            << QByteArray("WMCUabcdef") << 1 << QByteArray("abcdef") << QByteArray();
        QTest::newRow("panel marker first")
            << QByteArray("WPANabcdef") << 4 << QByteArray() << QByteArray("abcdef");
        QTest::newRow("MCU marker right before the panel's")
            << QByteArray("WMCUWPANabcd") << 5 << QByteArray() << QByteArray("abcd");
        QTest::newRow("panel marker last")
            << QByteArray("WMCUabcdefWPAN") << 5 << QByteArray("abcdef") << QByteArray();
        QTest::newRow("second panel marker is panel data")
            << QByteArray("WMCUabcdefWPANghijWPANkl") << 5 << QByteArray("abcdef")
            << QByteArray("ghijWPANkl");
        QTest::newRow("markers of the other family are data")
            << QByteArray("DMCUWPANabDPANcdef") << 5 << QByteArray("WPANab") << QByteArray("cdef");
        QTest::newRow("only the other family's markers")
            << QByteArray("DxyzWMCUWPANabcd") << 0 << QByteArray() << QByteArray();
        QTest::newRow("MCU marker not at the start")
            << QByteArray("Wxyzab WMCUcdef") << 1 << QByteArray("ab WMCUcdef") << QByteArray();
        // 262,147 bytes is still small: the DSP marker means nothing there.
        QByteArray small = "WDSP" + QByteArray(largeLimit - 4, 'd');
        QTest::newRow("largest small file, DSP marker only") << small << 0 << QByteArray() << QByteArray();
        // A large file takes its MCU image from 262,152 whichever offset its marker has.
        QByteArray large = "Wxyz" + QByteArray(largeMcuOffset - 4, 'd') + "mcu!";
        large.replace(100, 4, "WMCU");
        QTest::newRow("large file, MCU marker out of place")
            << large << 1 << QByteArray("mcu!") << QByteArray();
        // Its MCU image ends at the panel marker, even one before 262,152: then it is empty.
        QByteArray early = large;
        early.replace(200, 4, "WPAN");
        QTest::newRow("large file, panel marker before the MCU image")
            << early << 5 << QByteArray() << early.mid(204);
    }
    void edgeFiles() {
        QFETCH(QByteArray, file);
        QFETCH(int, flags);
        QFETCH(QByteArray, mcu);
        QFETCH(QByteArray, panel);
        const Taken t = check(file);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(t.ok, flags != 0);
        QCOMPARE(t.flags, flags);
        QCOMPARE(t.mcu, mcu);
        QCOMPARE(t.panel, panel);
        QVERIFY(t.dsp.isEmpty());
    }

    // 262,148 bytes is large: its DSP image is bytes 4 to 262,142, the five after it never sent.
    void smallestLargeFile() {
        QByteArray file = "WDSP" + QByteArray(largeLimit - 3, 'd');
        file.replace(262143, 5, "12345");
        const Taken t = check(file);
        QVERIFY(t.ok);
        QCOMPARE(t.flags, 2);
        QCOMPARE(t.dsp, QByteArray(dspLength, 'd'));
        QVERIFY(t.mcu.isEmpty() && t.panel.isEmpty());
    }

    void smallFiles() {
        QRandomGenerator rng(20261216);
        m_accepted = 0;
        for (int i = 0; i < 20000; ++i) {
            const bool mcu = rng.bounded(2), panel = rng.bounded(2);
            const FirmwareFileSpec s = makeFirmware(rng, rng.bounded(2) ? 'W' : 'D', false, false, mcu, panel,
                                                    rng.bounded(400), rng.bounded(400));
            const int kind = rng.bounded(5);
            const QByteArray file = kind == 0   ? randomBytes(rng, rng.bounded(64))
                                    : kind == 1 ? s.file
                                                : mutate(rng, s.file);
            check(file, kind == 1 ? &s : nullptr);
            if (QTest::currentTestFailed()) {
                qWarning() << "failing file" << i << file.toHex();
                return;
            }
        }
        qInfo() << "accepted" << m_accepted << "of 20000";
        QVERIFY(m_accepted > 5000);
    }

    // Files around the size that separates small from large, and large ones with odd markers.
    void largeFiles() {
        QRandomGenerator rng(4711);
        m_accepted = 0;
        for (int i = 0; i < 60; ++i) {
            FirmwareFileSpec s =
                makeFirmware(rng, rng.bounded(2) ? 'W' : 'D', true, rng.bounded(2), rng.bounded(2),
                             rng.bounded(2), rng.bounded(600), rng.bounded(600));
            QByteArray file = mutate(rng, s.file);
            if (i % 3 == 0)
                file = s.file.left(largeLimit - 2 + rng.bounded(8)) + (rng.bounded(2) ? tag('W', "PAN") : "");
            check(file);
            if (i % 5 == 1)
                check(s.file, &s);
            if (QTest::currentTestFailed())
                return;
        }
        qInfo() << "accepted" << m_accepted << "of 60";
        QVERIFY(m_accepted > 20);
    }
};

QTEST_GUILESS_MAIN(tst_firmware_fuzz)
#include "tst_firmware_fuzz.moc"
