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

// How the images lie in a file, worked out from the format on its own.
struct Expected {
    bool usable = false;
    bool dsp = false, mcu = false, panel = false;
    QByteArray dspImage, mcuImage, panelImage;
};

Expected expectedSections(const QByteArray& f) {
    Expected e;
    if (f.size() <= 9)
        return e;
    const char family = f[0] == 'W' ? 'W' : 'D';
    const qint64 size = f.size();
    const int panelAt = f.indexOf(tag(family, "PAN"));
    const qint64 mcuEnd = panelAt >= 0 ? panelAt : size;
    if (size > largeLimit) {
        e.dsp = f.contains(tag(family, "DSP"));
        if (e.dsp)
            e.dspImage = f.mid(4, dspLength);
        e.mcu = f.contains(tag(family, "MCU"));
        if (e.mcu && mcuEnd > largeMcuOffset)
            e.mcuImage = f.mid(largeMcuOffset, int(mcuEnd - largeMcuOffset));
    } else {
        e.mcu = f.contains(tag(family, "MCU"));
        if (e.mcu && mcuEnd > 4)
            e.mcuImage = f.mid(4, int(mcuEnd - 4));
    }
    e.panel = panelAt >= 0;
    if (e.panel)
        e.panelImage = f.mid(panelAt + 4);
    e.usable = e.dsp || e.mcu || e.panel;
    return e;
}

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

    void check(const QByteArray& raw) {
        GuardedBytes guarded(raw);
        QVERIFY(guarded.isValid());
        const QByteArray& file = guarded.bytes();
        const Expected e = expectedSections(raw);

        // A fresh transfer for every file, queueing with payloads as in update mode.
        Owners o;
        o.link.updateMode = true;
        FirmwareLoader loader(o.firmware);
        const bool ok = loader.LoadFirmwareBytes(file);
        QCOMPARE(ok, e.usable);
        if (!ok)
            return;
        ++m_accepted;
        QCOMPARE(int(o.firmware.sectionFlags), (e.mcu ? 1 : 0) | (e.dsp ? 2 : 0) | (e.panel ? 4 : 0));
        QVERIFY(o.firmware.totalSteps > 0);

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
        if (e.panelImage.size() >= 4)
            QCOMPARE(panelSent.left(e.panelImage.size()), e.panelImage);
        if (e.mcuImage.size() >= 4 && !sent.isEmpty())
            QCOMPARE(mcuSent.left(e.mcuImage.size()), e.mcuImage);
        if (e.dsp)
            QCOMPARE(dspSent.left(dspLength - 31), e.dspImage.left(dspLength - 31));
    }

private slots:
    void smallFiles() {
        QRandomGenerator rng(20261216);
        m_accepted = 0;
        for (int i = 0; i < 20000; ++i) {
            const bool mcu = rng.bounded(2), panel = rng.bounded(2);
            const FirmwareFileSpec s = makeFirmware(rng, rng.bounded(2) ? 'W' : 'D', false, false, mcu, panel,
                                                    rng.bounded(400), rng.bounded(400));
            const QByteArray file = rng.bounded(4) ? mutate(rng, s.file) : randomBytes(rng, rng.bounded(64));
            check(file);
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
            if (QTest::currentTestFailed())
                return;
        }
        qInfo() << "accepted" << m_accepted << "of 60";
        QVERIFY(m_accepted > 20);
    }
};

QTEST_GUILESS_MAIN(tst_firmware_fuzz)
#include "tst_firmware_fuzz.moc"
