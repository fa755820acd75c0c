// The firmware loader and the update sequences: how a file is cut into images, what every update
// frame carries, and in which order the frames are queued.

#include "FirmwareTestSupport.h"

#include "device/firmware/FirmwareImage.h"
#include "device/firmware/UpdateSequences.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace fwtest;

// Each test function, and each data row, starts from a new Owners built by init, so images, flags
// and queued frames from an earlier load never reach a later check.
class tst_firmware_loader : public QObject {
    Q_OBJECT
    std::unique_ptr<Owners> o;

private slots:
    // QtTest calls init before every test function and every data row; replacing the pointer
    // destroys the previous Owners.
    void init() {
        o = std::make_unique<Owners>();
        // Frames are queued with their payloads, as in update mode.
        o->link.updateMode = true;
    }

    // Each with the reason a warning carries.
    void rejectsUnusableFiles_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");
        // Ten bytes is the smallest accepted size, as the "ten bytes" rows of the fuzz test also
        // show, so an empty file and a nine-byte file that starts with a marker both fail on size
        // before any marker is looked for.
        QTest::newRow("empty") << QByteArray() << "0 bytes, fewer than the 10 that can hold an image";
        QTest::newRow("nine bytes with a marker")
            << QByteArray("WMCU12345") << "9 bytes, fewer than the 10 that can hold an image";
        QTest::newRow("no marker") << QByteArray(500, 'W') << "no WMCU or WPAN section marker";
        QTest::newRow("D file with W markers")
            << (QByteArray("DXYZ") + "WMCU" + QByteArray(60, 1) + "WPAN" + QByteArray(60, 2))
            << "no DMCU or DPAN section marker";
        // At 300,000 bytes the file counts as large, so the reason also names the DSP marker the
        // loader would accept.
        QByteArray large(300000, 'x');
        large[0] = 'W';
        QTest::newRow("large file without markers") << large << "no WDSP, WMCU or WPAN section marker";
        // One byte over FirmwareFile::maximumSize, which the expected reason gives as 67,108,864.
        QTest::newRow("over the size limit")
            << QByteArray(FirmwareFile::maximumSize + 1, 'W')
            << "67108865 bytes, more than the 67108864 a firmware file may have";
    }
    void rejectsUnusableFiles() {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        FirmwareLoader loader(o->firmware);
        // A good load first, whose reason must be empty, proves that the reason checked below
        // comes from the refused load and not from an earlier one.
        QVERIFY(loader.LoadFirmwareBytes("WMCU" + QByteArray(96, 7)));
        QVERIFY(loader.failureReason().isEmpty());
        QVERIFY(!loader.LoadFirmwareBytes(file));
        QCOMPARE(loader.failureReason(), reason);
    }

    void readsFilesAndRejectsMissingOnes() {
        QTemporaryDir dir;
        const QString path = dir.filePath("fw.bin");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("WMCU" + QByteArray(96, 7));
        f.close();
        FirmwareLoader loader(o->firmware);
        // Only the prefix is fixed; the text inside the brackets may vary.
        QVERIFY(!loader.LoadFirmwareImage(dir.filePath("missing.bin")));
        QVERIFY2(loader.failureReason().startsWith("cannot be read ("), qPrintable(loader.failureReason()));
        // Far beyond any firmware: refused without being read (a sparse file costs no disk).
        QFile huge(dir.filePath("huge.bin"));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        huge.write("WMCU");
        // Resizing to 3 << 30 = 3,221,225,472 bytes makes a sparse file, so only the size check
        // can reject it without the loader reading 3 GiB.
        QVERIFY(huge.resize(qint64(3) << 30));
        huge.close();
        QVERIFY(!loader.LoadFirmwareImage(huge.fileName()));
        QCOMPARE(loader.failureReason(), "3221225472 bytes, more than the 67108864 a firmware file may have");
        // After two refusals a good load must clear the reason again and fill the MCU image.
        QVERIFY(loader.LoadFirmwareImage(path));
        QVERIFY(loader.failureReason().isEmpty());
        QCOMPARE(o->firmware.mcuImage.remaining(), QByteArray(96, 7));
        QCOMPARE(int(o->firmware.sectionFlags), int(SectionMcu));
        QVERIFY(o->firmware.connectFirst);
    }

    // The DSP image of a large file is bytes 4 .. 262,142; the five bytes after it are never sent;
    // blocks carry the running address, and the last one its 31 bytes over the address field.
    void largeDspImage() {
        QRandomGenerator rng(11);
        const FirmwareFileSpec s = makeFirmware(rng, 'W', true, true, false, false, 0, 0);
        FirmwareLoader loader(o->firmware);
        QVERIFY(loader.LoadFirmwareBytes(s.file));
        // mid(4, 262139) covers bytes 4 to 262,142, which leaves out the five bytes at 262,143 to
        // 262,147.
        QCOMPARE(o->firmware.dspImage.remaining(), s.file.mid(4, 262139));
        QCOMPARE(int(o->firmware.sectionFlags), int(SectionDsp));

        const QList<SentFrame> sent = drainTransfer(*o);
        const QList<SentFrame> blocks = framesOf(sent, ';');
        // 262,139 bytes in 44-byte blocks: 5957 full blocks hold 262,108 bytes and one more block
        // holds the last 31, giving 5958.
        QCOMPARE(blocks.size(), 5958);
        QCOMPARE(blocks[0].payload.left(4), QByteArray::fromHex("00000000"));
        // The address field is little-endian and advances by 44 per block, so the second block
        // starts at 0x2C.
        QCOMPARE(blocks[1].payload.left(4), QByteArray::fromHex("2C000000"));
        QCOMPARE(blocks[0].payload.mid(4), s.dsp.mid(0, 44));
        QCOMPARE(blocks[1].payload.mid(4), s.dsp.mid(44, 44));
        // The last payload is 48 bytes with no address: the 31 remaining bytes followed by 17 zero
        // bytes.
        QCOMPARE(blocks.last().payload, s.dsp.right(31) + QByteArray(17, '\0'));
        QCOMPARE(compactOrder(commandsOf(sent)), QString("C6:;*9"));
        // The '6' frame carries the section flags in its first byte, followed by 15 zero bytes.
        QCOMPARE(framesOf(sent, '6')[0].payload, QByteArray(1, char(SectionDsp)) + QByteArray(15, '\0'));
        QCOMPARE(framesOf(sent, ':')[0].payload, QByteArray(16, '\0'));
    }

    void mcuBlocks_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("fullBlocks");
        QTest::addColumn<int>("lastBytes");
        // The first 4 bytes of the MCU image go out in the '7' frame and the rest in 48-byte '8'
        // blocks. For 100 bytes, 96 remain: one full block, and a final block that is also exactly
        // full.
        QTest::newRow("100 bytes: last block exactly full") << 100 << 1 << 48;
        // For 101 bytes, 97 remain: two full blocks, then a block with 1 byte padded by 47 bytes
        // of 0xFF.
        QTest::newRow("101 bytes: one byte and 47 0xFF") << 101 << 2 << 1;
        // For 6 bytes, only 2 remain after the '7' frame, so there is a single padded block.
        QTest::newRow("smallest file") << 6 << 0 << 2;
    }
    void mcuBlocks() {
        QFETCH(int, length);
        QFETCH(int, fullBlocks);
        QFETCH(int, lastBytes);
        // Seeding with the row's length keeps each row's random image the same from run to run.
        QRandomGenerator rng(length);
        const FirmwareFileSpec s = makeFirmware(rng, 'D', false, false, true, false, length, 0);
        FirmwareLoader loader(o->firmware);
        QVERIFY(loader.LoadFirmwareBytes(s.file));
        const QList<SentFrame> sent = drainTransfer(*o);
        QCOMPARE(framesOf(sent, '7').size(), 1);
        QCOMPARE(framesOf(sent, '7')[0].payload, s.mcu.left(4));
        const QList<SentFrame> blocks = framesOf(sent, '8');
        QCOMPARE(blocks.size(), fullBlocks + 1);
        for (int i = 0; i < fullBlocks; ++i)
            QCOMPARE(blocks[i].payload, s.mcu.mid(4 + 48 * i, 48));
        QCOMPARE(blocks.last().payload, s.mcu.right(lastBytes) + QByteArray(48 - lastBytes, char(0xFF)));
        // The final '9' frame carries the MCU checksum as its single byte.
        QCOMPARE(framesOf(sent, '9').last().payload, QByteArray(1, char(o->firmware.mcuChecksum)));
    }

    void checksums() {
        FirmwareLoader loader(o->firmware);
        QVERIFY(loader.LoadFirmwareBytes("WMCU" + QByteArray::fromHex("010203040506") + "WPAN" +
                                         QByteArray::fromHex("AABBCCDD0102")));
        // Both expected checksums equal 0x12 XORed with the image bytes after the first four. For
        // MCU bytes 05 06: 0x12 ^ 0x05 ^ 0x06 = 0x12 ^ 0x03 = 0x11.
        QCOMPARE(int(o->firmware.mcuChecksum), 0x11);
        QCOMPARE(int(o->firmware.panelChecksum), 0x12 ^ 0x01 ^ 0x02);
        // A file without an MCU image leaves the MCU checksum of the previous load.
        QVERIFY(loader.LoadFirmwareBytes("WPAN" + QByteArray::fromHex("000000008001")));
        // The second file has no MCU section, so mcuChecksum keeps the 0x11 from the first load
        // while panelChecksum is recomputed.
        QCOMPARE(int(o->firmware.mcuChecksum), 0x11);
        QCOMPARE(int(o->firmware.panelChecksum), 0x12 ^ 0x80 ^ 0x01);
    }

    void familyComesFromTheFirstByte() {
        FirmwareLoader loader(o->firmware);
        // 'D' family: the "WMCU" inside is not a marker, "DPAN" is.
        QVERIFY(loader.LoadFirmwareBytes("DXYZ" + QByteArray("WMCU") + QByteArray(20, 1) + "DPAN" +
                                         QByteArray(30, 2)));
        QCOMPARE(int(o->firmware.sectionFlags), int(SectionPanel));
        QVERIFY(o->firmware.mcuImage.isEmpty());
        QCOMPARE(o->firmware.panelImage.remaining(), QByteArray(30, 2));
    }

    // Worked out by hand from the file sizes: S / 48 for a small file, (S - 5) / 48 for a large one
    // without a DSP image, (S - 262,148) / 48 + 5957 with one; then 9 more with a panel, 6 without.
    void totalSteps_data() {
        QTest::addColumn<bool>("large");
        QTest::addColumn<bool>("dsp");
        QTest::addColumn<bool>("mcu");
        QTest::addColumn<bool>("panel");
        QTest::addColumn<int>("mcuLength");
        QTest::addColumn<int>("steps");
        // S = 4 + 3001 + 4 + 777 = 3786: 78 + 9
        QTest::newRow("small, MCU and panel") << false << false << true << true << 3001 << 87;
        // S = 3005: 62 + 6
        QTest::newRow("small, MCU only") << false << false << true << false << 3001 << 68;
        // S = 96 and 95, either side of a whole block: 2 + 6 and 1 + 6
        QTest::newRow("small, two whole blocks") << false << false << true << false << 92 << 8;
        // S = 95 is one byte short of two blocks: 95 / 48 = 1, plus 6 for no panel, giving 7.
        QTest::newRow("small, a byte short of two") << false << false << true << false << 91 << 7;
        // S = 262,148 + 3786: 78 + 5957 + 9
        QTest::newRow("large with DSP") << true << true << true << true << 3001 << 6044;
        // S = 262,152: 0 + 5957 + 6
        QTest::newRow("large with DSP only") << true << true << false << false << 3001 << 5963;
        // S = 265,934: 265,929 / 48 = 5540, + 9
        QTest::newRow("large without DSP") << true << false << true << true << 3001 << 5549;
    }
    void totalSteps() {
        QFETCH(bool, large);
        QFETCH(bool, dsp);
        QFETCH(bool, mcu);
        QFETCH(bool, panel);
        QFETCH(int, mcuLength);
        QFETCH(int, steps);
        // A fixed seed and a fixed panel length of 777 keep S exactly what the row comments
        // assume.
        QRandomGenerator rng(5);
        const FirmwareFileSpec s = makeFirmware(rng, 'W', large, dsp, mcu, panel, mcuLength, 777);
        FirmwareLoader loader(o->firmware);
        QVERIFY(loader.LoadFirmwareBytes(s.file));
        QCOMPARE(o->firmware.totalSteps.load(), steps);
    }

    // What each kind of file puts on the wire, in order, with every image carried in full.
    void wireOrder_data() {
        QTest::addColumn<bool>("large");
        QTest::addColumn<bool>("dsp");
        QTest::addColumn<bool>("mcu");
        QTest::addColumn<bool>("panel");
        QTest::addColumn<QString>("order");
        QTest::newRow("all three") << true << true << true << true << "C6612*36:;*78*9";
        QTest::newRow("MCU only") << false << false << true << false << "C678*9";
        QTest::newRow("DSP only") << true << true << false << false << "C6:;*9";
        QTest::newRow("panel only") << false << false << false << true << "C6612*39";
        QTest::newRow("MCU and panel, small") << false << false << true << true << "C6612*378*9";
        QTest::newRow("MCU and panel, large") << true << false << true << true << "C6612*3678*9";
        QTest::newRow("DSP and MCU") << true << true << true << false << "C6:;*78*9";
        QTest::newRow("DSP and panel") << true << true << false << true << "C6612*36:;*9";
    }
    void wireOrder() {
        QFETCH(bool, large);
        QFETCH(bool, dsp);
        QFETCH(bool, mcu);
        QFETCH(bool, panel);
        QFETCH(QString, order);
        // The seed only changes the image contents; lengths 500 and 300 fix the frame counts
        // behind each order string.
        QRandomGenerator rng(9);
        const FirmwareFileSpec s = makeFirmware(rng, 'W', large, dsp, mcu, panel, 500, 300);
        FirmwareLoader loader(o->firmware);
        QVERIFY(loader.LoadFirmwareBytes(s.file));
        const QList<SentFrame> sent = drainTransfer(*o);
        QCOMPARE(compactOrder(commandsOf(sent)), order);
        // Draining must leave nothing queued, and the image buffers must be used up, so nothing is
        // left unsent.
        QVERIFY(o->link.sendQueue.isEmpty());
        QVERIFY(o->firmware.dspImage.isEmpty() && o->firmware.mcuImage.isEmpty() &&
                o->firmware.panelImage.isEmpty());

        // Images put back together from the payloads.
        QByteArray panelSent, mcuSent, dspSent;
        // Each ';' payload starts with a 4-byte address, which is removed before the data is
        // appended.
        for (const SentFrame& f : sent) {
            if (f.command == '1' || f.command == '2')
                panelSent += f.payload;
            else if (f.command == '7' || f.command == '8')
                mcuSent += f.payload;
            else if (f.command == ';')
                dspSent += f.payload.mid(4);
        }
        // Only the image's own length is compared, because the last MCU block carries 0xFF padding
        // after the data.
        QCOMPARE(panelSent.left(s.panel.size()), s.panel);
        QCOMPARE(mcuSent.left(s.mcu.size()), s.mcu);
        if (dsp)
            QCOMPARE(dspSent.left(262139 - 31), s.dsp.left(262139 - 31));
        // Every '6' frame, and "all three" has two of them, must carry the same sectionFlags byte.
        for (const SentFrame& f : framesOf(sent, '6'))
            QCOMPARE(int(quint8(f.payload[0])), int(o->firmware.sectionFlags));
    }
};

// Builds main with a QCoreApplication and no GUI, then runs every private slot in the order they
// are declared.
QTEST_GUILESS_MAIN(tst_firmware_loader)
#include "tst_firmware_loader.moc"
