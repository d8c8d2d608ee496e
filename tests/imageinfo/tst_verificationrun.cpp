// SPDX-License-Identifier: MIT
// A verification's read-back against the simulated unit over a pseudo-terminal, where the
// read-back file cannot be written (a full file system, a read-only one, a file size limit):
// the verification tells that local file error, with the file system's reason, apart from a
// fault of the line, which keeps the read-back's own outcome.
#include "engine/serialflash.h"
#include "fixtures/portmaptext.h"
#include "imageinfo/verification.h"
#include "platform/apppaths.h"
#include "support/imagebuilder.h"
#include "support/scratchfilesystem.h"
#include "support/testfiles.h"
#include "unitsim/unitsim.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <memory>

namespace {

// The four values from FullDisk to SizeLimit hinder writing the file on this side, while LineFault
// makes the simulated unit fail a block.
enum class Trouble { None, FullDisk, LittleRoom, ReadOnly, SizeLimit, LineFault };

} // namespace

// Lets the test table store the enum and QFETCH read it. It stands outside the unnamed namespace
// because it specialises a Qt template.
Q_DECLARE_METATYPE(Trouble)

class TestVerificationRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A full disk and a failed block both end in TransmitError, so only fileError tells them
    // apart. It is empty where the file itself was not the trouble.
    void readBackFileTrouble_data() {
        QTest::addColumn<Trouble>("trouble");
        QTest::addColumn<FlashOutcome>("readBack");
        QTest::addColumn<QString>("fileError");
        QTest::newRow("room for the read-back")
            << Trouble::None << FlashOutcome::Success << QString();
        QTest::newRow("full file system") << Trouble::FullDisk << FlashOutcome::TransmitError
                                          << QStringLiteral("No space left on device");
        QTest::newRow("room for part of it") << Trouble::LittleRoom << FlashOutcome::TransmitError
                                             << QStringLiteral("No space left on device");
        // The file cannot be created here, so the run ends before the unit is spoken to. The
        // reboot check at the end leaves this row out for that reason.
        QTest::newRow("read-only file system") << Trouble::ReadOnly << FlashOutcome::NotReached
                                               << QStringLiteral("Read-only file system");
        QTest::newRow("file size limit") << Trouble::SizeLimit << FlashOutcome::TransmitError
                                         << QStringLiteral("File too large");
        QTest::newRow("the unit fails a block")
            << Trouble::LineFault << FlashOutcome::TransmitError << QString();
    }

    void readBackFileTrouble() {
        QFETCH(Trouble, trouble);
        QFETCH(FlashOutcome, readBack);
        QFETCH(QString, fileError);
        // 256 KiB is more than the 96 KiB of the LittleRoom row and the 64 KiB file size limit, so
        // both stop the read-back partway. The 512 KiB scratch file system is larger than the
        // image.
        const QByteArray image = ImageBuilder(262144).pattern(3).bytes();
        TestFolder dir;
        const QString imagePath = dir.write(QStringLiteral("image.bin"), image);
        QVERIFY(!imagePath.isEmpty());
        UnitSimConfig config;
        // The unit holds the same bytes as the image file, so an undisturbed run must verify.
        config.memory = image;
        if (trouble == Trouble::LineFault)
            config.failAtBlock = 100;
        UnitSim sim(config);
        QVERIFY(sim.start());
        // The simulator has to be started first, as its terminal path goes into the port map. Port
        // 1 here is the number given to setCommPort() below.
        QVERIFY(writePortMapFile(AppPaths::iniFilePath(), {{1, sim.slavePath()}}));

        // Declared outside the branch so that the file system outlives the run and the checks that
        // look into `folder`.
        std::unique_ptr<ScratchFileSystem> disk;
        QString folder = dir.path();
        if (trouble == Trouble::FullDisk || trouble == Trouble::LittleRoom ||
            trouble == Trouble::ReadOnly) {
            disk = std::make_unique<ScratchFileSystem>(512 * 1024);
            // A machine that cannot provide the scratch file system skips the row and gives the
            // reason, instead of failing it.
            if (!disk->isValid())
                QSKIP(qPrintable(disk->why()));
            folder = disk->path();
            if (trouble == Trouble::ReadOnly)
                QVERIFY(disk->setReadOnly(true));
            else
                QVERIFY(disk->fill(trouble == Trouble::LittleRoom ? 96 * 1024 : 0));
        }
        const QString readBackPath = folder + QStringLiteral("/Verify.tmp");

        SerialFlash engine;
        EngineTimeouts timeouts;
        timeouts.pollPauseMs = 20;
        timeouts.unitWaitSeconds = 5;
        timeouts.tickMs = 10;
        engine.setTimeouts(timeouts);
        engine.setCommPort(1);
        Verification::Run verification(engine, imagePath, readBackPath);
        Verification::Result result;
        {
            // The inner block ends the limit's life before the checks, so it covers the run alone.
            std::unique_ptr<FileSizeLimit> limit;
            if (trouble == Trouble::SizeLimit) {
                limit = std::make_unique<FileSizeLimit>(64 * 1024);
                // Without the limit in force the run would succeed, and the row would fail further
                // down with a misleading message.
                QVERIFY(limit->active);
            }
            result = verification.run();
        }

        QCOMPARE(result.readBack, readBack);
        QCOMPARE(result.fileError, fileError);
        // A read-back that did not complete is not compared at all, so both flags stay false in
        // each row with trouble.
        QCOMPARE(result.compared, trouble == Trouble::None);
        QCOMPARE(result.verified, trouble == Trouble::None);
        if (!fileError.isEmpty())
            QCOMPARE(result.text, QStringLiteral("Verifying error: the read-back file cannot be "
                                                 "written (") +
                                      fileError + QStringLiteral(")."));
        else if (trouble == Trouble::LineFault)
            QVERIFY(result.text.isEmpty());
        // The read-back file goes, whatever happened; the unit was told to reboot once spoken to.
        QVERIFY(!QFileInfo::exists(readBackPath));
        // Hidden files are listed too, so a leftover partial file is found even if its name starts
        // with a dot.
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden),
                 QStringList());
        // Polls for a while, since the simulator may count the reboot only after run() has
        // returned.
        if (readBack != FlashOutcome::NotReached)
            QTRY_COMPARE(sim.rebootCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestVerificationRun)
#include "tst_verificationrun.moc"
