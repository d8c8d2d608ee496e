// SPDX-License-Identifier: MIT
#include "imageinfo/binfileinfo.h"
#include "support/imagebuilder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Builds images in memory, has GetBinFileInfo read them and compares the fields it leaves in the
// global record BinInfo. Most data rows go through readImage(), which wraps the bytes in a buffer;
// a few slots write real files to the temporary folder to cover opening, permissions and the
// format check. The expected values follow the order of a read: classification, checksum, date,
// version, language and model, then file name, folder and size. BinInfo is shared by all slots, so
// each one reads its own image before it looks at a field.
const QString ImagePath = QStringLiteral("/images/test.bin");

// Returns whether the read succeeded; the results themselves are in BinInfo. QBuffer needs an
// array it may change, hence the copy, which is declared first so that it outlives the buffer. The
// path is plain text here: no file of that name has to exist.
bool readImage(const QByteArray& bytes, const QString& path = ImagePath) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return GetBinFileInfo(buffer, path);
}

// A legacy image (type 0, class 0) filled with blanks: its first two bytes differ from those
// at 0x3000, and it has no signature of the table.
ImageBuilder legacy(qsizetype size = 40000) {
    ImageBuilder image(size, ' ');
    // The first two bytes become 12 34 while 0x3000 holds the blanks 20 20. If the two places were
    // equal, the image would be of class 2 and read by other rules.
    image.signature("12345678");
    return image;
}

// An image of a typed signature without an information header (byte 14 is 0).
ImageBuilder typed(const char* signature, qsizetype size = 262144) {
    // The rest of the image is zeros, which the byte sum of a type 3 image relies on further down.
    ImageBuilder image(size);
    image.signature(signature);
    return image;
}

// Makes an image of 4 signature bytes, the given number of zeros and then the trailer, which put()
// adds at the end: with 28 zeros that is 36 bytes. Byte 14 lies among the zeros, so their number
// must be at least 11 for the header version not to touch the trailer.
QByteArray withTrailer(const char* signature, int zeroBytes, const char* trailerHex) {
    ImageBuilder image(4 + zeroBytes);
    image.signature(signature).putByte(14, 2); // header version 2: only the checksum is read
    return image.put(4 + zeroBytes, QByteArray::fromHex(trailerHex)).bytes();
}

// A line that carries all four fields. The date is the 19 characters after "Created:", counting
// the leading blank, so " 2024-03-01 12:00:00" loses its last digit in the expected values. The
// language comes from the fifth character from the end of the file name: in "MX16_F.bin" that is
// F, for French.
const QByteArray Line =
    ImageBuilder::createdLine(" 2024-03-01 12:00:00", "2.05", "MX-16", "MX16_F.bin");

// A file of `length` bytes of zeros that counts what is read of it.
class CountingImage : public QIODevice {
public:
    explicit CountingImage(qint64 length)
        : m_length(length) {}
    qint64 size() const override { return m_length; }
    qint64 bytesRead = 0;

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = qBound<qint64>(0, m_length - pos(), maxSize);
        std::fill_n(data, n, '\0');
        bytesRead += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_length;
};

} // namespace

class TestBinFileInfo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void checkFileFormat_data();
    void checkFileFormat();
    void checkFileFormatOfUnreadablePaths();
    void imageType_data();
    void imageType();
    void infoHeader_data();
    void infoHeader();
    void checksum_data();
    void checksum();
    void legacyFields_data();
    void legacyFields();
    void fixedPositionFields_data();
    void fixedPositionFields();
    void failedRead_data();
    void failedRead();
    void truncatedImagesNeverCrash_data();
    void truncatedImagesNeverCrash();
    void readsAreIndependent();
    void readFromFile();
    void longerThanAnyImage_data();
    void longerThanAnyImage();
    void sparseFileOfGigabytes();
    void unreadablePaths_data();
    void unreadablePaths();
    void pathHelpers_data();
    void pathHelpers();
    void sizeText_data();
    void sizeText();

private:
    QTemporaryDir dir;
};

void TestBinFileInfo::initTestCase() {
    QVERIFY(dir.isValid());
    // Sizes are grouped by the default locale, so it is fixed here to keep "1,024KB" independent
    // of the machine's settings.
    QLocale::setDefault(QLocale::c());
}

// An empty text means the format is accepted. Acceptance comes from a known signature in the first
// four bytes or from a size of exactly 65,536 bytes.
void TestBinFileInfo::checkFileFormat_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    const QString invalid = QStringLiteral("Invalid file format.");
    // The images of this table are 1,000 bytes long, which shows that a known signature is enough
    // whatever the size.
    const char* table[] = {"02009E02", "C0DE0000", "BC0DE118", "BC0DE122", "BC0DE128",
                           "BC0DE123", "C0DE0123", "BC0DE131", "C0DE0131", "BC0DE137",
                           "C0DE0137", "BC0DE149", "C0DE0149", "BC0DE157", "C0DE0157"};
    for (const char* signature : table)
        QTest::addRow("%s", signature) << typed(signature, 1000).bytes() << QString();
    QTest::newRow("64 KiB of zeros") << QByteArray(65536, '\0') << QString();
    QTest::newRow("64 KiB, any signature") << ImageBuilder(65536).pattern(7).bytes() << QString();
    QTest::newRow("256 KiB BC0DE131") << typed("BC0DE131").bytes() << QString();
    // The same zeros that pass at 65,536 bytes fail at 262,144 and at 65,537, so the size rule is
    // an exact match and not a limit.
    QTest::newRow("256 KiB of zeros") << QByteArray(262144, '\0') << invalid;
    QTest::newRow("64 KiB + 1 of zeros") << QByteArray(65537, '\0') << invalid;
    // An empty file can be opened and read, so it gets the message about its format and not the
    // empty optional of an unreadable path.
    QTest::newRow("empty") << QByteArray() << invalid;
    QTest::newRow("3 bytes of a signature") << QByteArray::fromHex("BC0DE1") << invalid;
    // These are eight text characters, beginning with the bytes 62 63, and not the four bytes BC
    // 0D E1 31.
    QTest::newRow("signature in lower case text") << QByteArray("bc0de131") << invalid;
    QTest::newRow("signature at 0x3000 only")
        << typed("00000000", 262144).signatureAt(0x3000, "BC0DE118").bytes() << invalid;
}

void TestBinFileInfo::checkFileFormat() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    const QString path = dir.filePath(QStringLiteral("format.bin"));
    QVERIFY(ImageBuilder::writeFile(path, bytes));
    const std::optional<QString> result = CheckFileFormat(path);
    // Must come before the dereference below: reading an empty optional is undefined, and QVERIFY
    // leaves the function when it fails.
    QVERIFY(result.has_value());
    QCOMPARE(*result, expected);
}

// A path that cannot be read yields no value at all, which callers can tell from a readable file
// in a wrong format.
void TestBinFileInfo::checkFileFormatOfUnreadablePaths() {
    QVERIFY(!CheckFileFormat(dir.filePath(QStringLiteral("missing.bin"))).has_value());
    QVERIFY(!CheckFileFormat(dir.path()).has_value());
    // Opening a FIFO for reading normally waits until something opens it for writing. Nothing does
    // so here, so a check that simply opened the path would hang the test.
    const QString fifo = dir.filePath(QStringLiteral("format.fifo"));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(!CheckFileFormat(fifo).has_value());
}

// Bytes 2 and 3 decide the type in these rows, and byte 14 whether there is an information header.
// Images of types 5, 7, 8 and 9 are of class 2; the others here are of class 2 if their first two
// bytes are repeated at 0x3000, otherwise of class 0.
void TestBinFileInfo::imageType_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("fileClass");
    QTest::addColumn<int>("imageType");
    QTest::addColumn<bool>("bc0dMark");
    QTest::addColumn<bool>("infoHeader");

    struct Row {
        const char* signature;
        int type;
        bool mark;
    };
    const Row rows[] = {{"BC0DE131", 5, true},  {"C0DE0131", 5, false}, {"BC0DE137", 7, true},
                        {"C0DE0137", 7, false}, {"BC0DE149", 8, true},  {"C0DE0149", 8, false},
                        {"BC0DE157", 9, true},  {"C0DE0157", 9, false}};
    for (const Row& row : rows) {
        // Type 7 has no information header: even with byte 14 set to 1 the record must say there
        // is none, and the fields are read from fixed positions instead.
        const bool headerType = row.type != 7;
        QTest::addRow("%s, byte 14 = 0", row.signature)
            << typed(row.signature).putByte(14, 0).bytes() << 2 << row.type << row.mark << false;
        QTest::addRow("%s, byte 14 = 1", row.signature)
            << typed(row.signature).infoHeader(1, 1, 0, "M", "D", 'E').bytes() << 2 << row.type
            << row.mark << headerType;
    }
    // Zeros at 0x3000 do not repeat BC 0D, so the class stays 0 although the type is recognised.
    QTest::newRow("E1 28, no copy at 0x3000")
        << typed("BC0DE128").bytes() << 0 << 3 << true << false;
    // The image has 262,144 bytes. Above 64 KiB, the copy at 0x3000 makes a type 3 image lose its
    // BC0D mark; the next row has exactly 65,536 bytes and keeps it.
    QTest::newRow("E1 22, copy at 0x3000, above 64 KiB: mark dropped")
        << typed("BC0DE122").signatureAt(0x3000, "BC0D0000").bytes() << 2 << 3 << false << false;
    QTest::newRow("E1 28, copy at 0x3000, exactly 64 KiB: mark kept")
        << typed("BC0DE128", 65536).signatureAt(0x3000, "BC0D0000").bytes() << 2 << 3 << true
        << false;
    // With 47 11 in place of BC 0D the image is still of type 3, so the type rests on E1 28 alone.
    // The class needs just equal bytes in both places, not a particular value.
    QTest::newRow("E1 28 without BC0D, copy at 0x3000")
        << typed("4711E128").signatureAt(0x3000, "47110000").bytes() << 2 << 3 << false << false;
    // The signature is in the table of accepted formats, yet it gives type 0: being accepted and
    // having a type of its own are separate matters.
    QTest::newRow("E1 23 is no type-3 mark")
        << typed("BC0DE123").bytes() << 0 << 0 << true << false;
    // Here BC 0D stands in bytes 1 and 2 and still counts as the mark.
    QTest::newRow("BC0D mark outside the first two bytes")
        << typed("00BC0D00").bytes() << 0 << 0 << true << false;
    QTest::newRow("copy at 0x3000 of an untyped image")
        << typed("A5A50000").signatureAt(0x3000, "A5A5FFFF").bytes() << 2 << 0 << false << false;
    QTest::newRow("legacy") << legacy().bytes() << 0 << 0 << false << false;
}

// The classification is the read's first step, so it stands also where a later field fails.
void TestBinFileInfo::imageType() {
    QFETCH(QByteArray, bytes);
    readImage(bytes);
    // The casts give both sides the int type of the column, which QTEST requires. The result of
    // the read is left unchecked because some of these images, such as a BC0D image of type 5
    // without a header, fail in a later step.
    QTEST(int(BinInfo.FileClass), "fileClass");
    QTEST(int(BinInfo.ImageType), "imageType");
    QTEST(BinInfo.HasBC0DMark, "bc0dMark");
    QTEST(BinInfo.HasInfoHeader, "infoHeader");
}

void TestBinFileInfo::infoHeader_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("dateStamp");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("language");

    // Header version 1, the one whose texts are read in this table. The minor number is written
    // with at least two digits: 2 and 5 give "2.05", 10 and 12 give "10.12", and 255 and 100 give
    // "255.100".
    auto header = [](const char* signature, quint8 major, quint8 minor, char code) {
        return typed(signature).infoHeader(1, major, minor, "MX-16 Duplex", "2024-03-01", code);
    };
    QTest::newRow("type 8, 2.05, French") << header("C0DE0149", 2, 5, 'F').bytes() << "MX-16 Duplex"
                                          << "2024-03-01"
                                          << "2.05"
                                          << "French";
    QTest::newRow("two-digit minor") << header("C0DE0149", 10, 12, 'D').bytes() << "MX-16 Duplex"
                                     << "2024-03-01"
                                     << "10.12"
                                     << "Danish";
    QTest::newRow("three-digit numbers")
        << header("BC0DE131", 255, 100, 'G').bytes() << "MX-16 Duplex"
        << "2024-03-01"
        << "255.100"
        << "German";
    // The language letter counts in either case.
    QTest::newRow("lower-case code") << header("BC0DE157", 1, 0, 'n').bytes() << "MX-16 Duplex"
                                     << "2024-03-01"
                                     << "1.00"
                                     << "Finnish";
    QTest::newRow("English has no prefix")
        << header("C0DE0157", 3, 1, 'E').bytes() << "MX-16 Duplex"
        << "2024-03-01"
        << "3.01"
        << "English";
    // A letter without a language gives "N/A" here. In a Created line, the same letter X leaves
    // plain "English".
    QTest::newRow("unknown code") << header("C0DE0131", 3, 1, 'X').bytes() << "MX-16 Duplex"
                                  << "2024-03-01"
                                  << "3.01"
                                  << "N/A";
    QTest::newRow("no code") << header("C0DE0131", 3, 1, '\0').bytes() << "MX-16 Duplex"
                             << "2024-03-01"
                             << "3.01"
                             << "N/A";
    // The byte E9 is read as Latin-1, not UTF-8. The empty date stays empty and does not turn into
    // "N/A".
    QTest::newRow("Latin-1 model")
        << typed("C0DE0149").infoHeader(1, 1, 2, "Caf\xe9", "", 'S').bytes()
        << QString::fromLatin1("Caf\xe9") << ""
        << "1.02"
        << "Spanish";
    // Fields of 20 bytes without an ending 00 byte stop at the field's end.
    QTest::newRow("full-length texts")
        << typed("C0DE0149")
               .infoHeader(1, 4, 4, "ABCDEFGHIJKLMNOPQRST", "01234567890123456789", 'P')
               .putByte(55, 'Z')
               .bytes()
        << "ABCDEFGHIJKLMNOPQRST"
        << "01234567890123456789"
        << "4.04"
        << "Polish";
    // The header block is 256 bytes; bytes beyond the end of a short file read as 0.
    QTest::newRow("file shorter than the header") << ImageBuilder(20)
                                                         .signature("C0DE0149")
                                                         .putByte(12, 1)
                                                         .putByte(14, 1)
                                                         .put(15, "MX")
                                                         .bytes()
                                                  << "MX"
                                                  << ""
                                                  << "1.00"
                                                  << "N/A";
    // Versions 2 and 255 still count as a header, so the read succeeds and HasInfoHeader is true,
    // but the four texts stay empty. They do not become "N/A", nor are the fixed positions
    // searched for them.
    const QString empty;
    QTest::newRow("header version 2")
        << typed("C0DE0149").infoHeader(2, 2, 5, "M", "D", 'F').bytes() << empty << empty << empty
        << empty;
    QTest::newRow("header version 255")
        << typed("BC0DE131").infoHeader(255, 2, 5, "M", "D", 'F').bytes() << empty << empty << empty
        << empty;
}

void TestBinFileInfo::infoHeader() {
    QFETCH(QByteArray, bytes);
    QVERIFY(readImage(bytes));
    // Guards the comparisons below: without a header the fields would come from the fixed
    // positions or the markers, and a match would say nothing about the header.
    QVERIFY(BinInfo.HasInfoHeader);
    QTEST(BinInfo.Model, "model");
    QTEST(BinInfo.DateStamp, "dateStamp");
    QTEST(BinInfo.Version, "version");
    QTEST(BinInfo.Language, "language");
}

void TestBinFileInfo::checksum_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<QString>("checksumShort");

    // CRC-32 values worked out independently for these exact contents.
    QTest::newRow("type 9, stored CRC matches")
        << withTrailer("C0DE0157", 28, "9D5B3613") << "13365B9D"
        << "5B9D";
    QTest::newRow("type 5, top bit set") << withTrailer("BC0DE131", 28, "8310F2C6") << "C6F21083"
                                         << "1083";
    QTest::newRow("type 8, leading zeros kept")
        << withTrailer("C0DE0149", 32, "DE172400") << "002417DE"
        << "17DE";
    QTest::newRow("stored CRC one bit off") << withTrailer("C0DE0157", 28, "9C5B3613") << "00000000"
                                            << "0000";
    QTest::newRow("stored CRC most significant byte first")
        << withTrailer("C0DE0157", 28, "13365B9D") << "00000000"
        << "0000";
    QTest::newRow("type 7, built CRC")
        << typed("C0DE0137").fixedInfo(1, 0, 'E').crcTrailer().bytes() << "771D5E55"
        << "5E55";
    // Byte sums for types 0 and 3.
    QTest::newRow("sum 0x1A2B3")
        << legacy(0).put(0, QByteArray(420, '\xff')).put(420, "\x57").bytes() << "1A2B3"
        << "A2B3";
    QTest::newRow("5,000 bytes of FF") << QByteArray(5000, '\xff') << "137478"
                                       << "7478";
    QTest::newRow("type 3 sums too") << typed("BC0DE128", 65536).bytes() << "1D2"
                                     << "1D2";
    // The largest sum there is: a longer file is no image and is not read.
    QTest::newRow("the longest image, all FF")
        << QByteArray(LargestImageLength, '\xff') << "7F7F0100"
        << "0100";
}

void TestBinFileInfo::checksum() {
    QFETCH(QByteArray, bytes);
    QVERIFY(readImage(bytes));
    QTEST(BinInfo.Checksum, "checksum");
    QTEST(BinInfo.ChecksumShort, "checksumShort");
}

// Images without a header or a known type are searched for texts. A firm name leads to a date text
// or a Created line; VER or Ver gives a version and "English" a language. The rows fix which
// source wins, how long each text may be and where the search ends.
void TestBinFileInfo::legacyFields_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("dateStamp");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("model");

    // Longer than the 24 characters that are kept, so the result ends in the middle of "Release".
    // The version comes from three digits of the block, with a point set after the first: 205
    // gives "2.05".
    const QByteArray date = "Mar 01 2024 12:00:00 Release 205 build";
    QTest::newRow("date text: first 24 characters, version digits")
        << legacy().firmNameBlock(1000, date).firmVersionDigits(1000, "205").bytes()
        << "Mar 01 2024 12:00:00 Rel"
        << "2.05"
        << "N/A"
        << "N/A";
    QTest::newRow("date text shorter than 24 characters")
        << legacy().firmNameBlock(1000, "Mar 01 2024").firmVersionDigits(1000, "310").bytes()
        << "Mar 01 2024"
        << "3.10"
        << "N/A"
        << "N/A";
    // The byte between the firm name and the text is skipped whatever its value, even if it is 0.
    QTest::newRow("any separator byte")
        << legacy().firmNameBlock(1000, "01.03.2024", '\0').firmVersionDigits(1000, "120").bytes()
        << "01.03.2024"
        << "1.20"
        << "N/A"
        << "N/A";
    QTest::newRow("Created line") << legacy().firmNameBlock(1000, Line).bytes()
                                  << " 2024-03-01 12:00:0"
                                  << "2.05"
                                  << "English/French"
                                  << "MX-16";
    // The line is the first 101 characters after the separator.
    QTest::newRow("Created: ending at the line's 101st character")
        << legacy().firmNameBlock(1000, QByteArray(93, 'x') + "Created:").bytes() << ""
        << "xxxx"
        << "English" << QString(51, u'x');
    // 94 letters and the 8 characters of "Created:" make 102, one too many, so the text is treated
    // as a date: its first 24 characters are taken, and three of its letters pass for the version
    // digits. With 93 letters in the row above, the marker ends exactly at character 101 and
    // counts.
    QTest::newRow("Created: beyond the line's 101st character")
        << legacy().firmNameBlock(1000, QByteArray(94, 'x') + "Created:").bytes()
        << QString(24, u'x') << "x.xx"
        << "N/A"
        << "N/A";
    // The other two markers hold different values, 9.99 and German, so a mix-up of the sources
    // would show.
    QTest::newRow("Created line wins over VER and English") << legacy()
                                                                   .firmNameBlock(1000, Line)
                                                                   .versionMarker(3000, "9.99  ")
                                                                   .englishMarker(4000, "German")
                                                                   .bytes()
                                                            << " 2024-03-01 12:00:0"
                                                            << "2.05"
                                                            << "English/French"
                                                            << "MX-16";
    // At position 19 the line is found without a firm name before it, but it gives no date. In an
    // image of exactly 64 KiB it gives no language either; the next row, with 40,000 bytes, does
    // get one from the file name.
    QTest::newRow("Created line of a 64 KiB image at buffer position 19")
        << legacy(65536).put(19, Line + '!').bytes() << "N/A"
        << "2.05"
        << "N/A"
        << "MX-16";
    QTest::newRow("Created line at buffer position 19 without a firm name")
        << legacy().put(19, Line + '!').bytes() << "N/A"
        << "2.05"
        << "English/French"
        << "MX-16";
    // The letters after a '>' are kept and just the sign goes: ">MX>-8" becomes "MX-8".
    QTest::newRow("model: '>' dropped, ends before '<'")
        << legacy()
               .firmNameBlock(1000, ImageBuilder::createdLine("x", "1.00", ">MX>-8", "a_E.bin"))
               .bytes()
        << "x Version:1.00 Mode"
        << "1.00"
        << "English"
        << "MX-8";
    // A model that is present but empty stays empty; "N/A" stands for a model that was not found.
    QTest::newRow("model: empty") << legacy()
                                         .firmNameBlock(1000, ImageBuilder::createdLine(
                                                                  "x", "1.00", "", "a_G.bin"))
                                         .bytes()
                                  << "x Version:1.00 Mode"
                                  << "1.00"
                                  << "English/German"
                                  << "";
    // 60 letters are cut to 51, the same limit as for a model at a fixed position.
    QTest::newRow("model: at most 51 characters")
        << legacy()
               .firmNameBlock(1000, "Created:1 Version:1.00 Model:" + QByteArray(60, 'M') + "<")
               .bytes()
        << "1 Version:1.00 Mode"
        << "1.00"
        << "English" << QString(51, u'M');
    QTest::newRow("file name code letter: unknown")
        << legacy()
               .firmNameBlock(1000, ImageBuilder::createdLine("x", "1.00", "M", "a_X.bin"))
               .bytes()
        << "x Version:1.00 Mode"
        << "1.00"
        << "English"
        << "M";
    // The name "Ib" has no fifth character from the end, so its first one is taken: I, for
    // Italian.
    QTest::newRow("file name shorter than five: first character")
        << legacy().firmNameBlock(1000, ImageBuilder::createdLine("x", "1.00", "M", "Ib")).bytes()
        << "x Version:1.00 Mode"
        << "1.00"
        << "English/Italian"
        << "M";
    // Without their markers the texts start where a marker at the start of the line would end,
    // less one character; the model then runs on past the line.
    QTest::newRow("no Version:, Model: or Filename: marker")
        << legacy().firmNameBlock(1000, "Created:abcdR.bin>").bytes() << "abcdR.bin>"
        << ":abc"
        << "English/Russian" << QStringLiteral("ed:abcdR.bin!") + QString(37, u' ');
    // The blanks around the number are removed. The text has a point, so it is taken as it stands.
    QTest::newRow("VER with a point")
        << legacy().firmNameBlock(1000, "Mar 01").versionMarker(2000, " 3.10 ").bytes() << "Mar 01"
        << "3.10"
        << "N/A"
        << "N/A";
    // Without a point the text after VER is passed over, and the digits of the firm-name block are
    // used: 402 gives "4.02" and not "3.10".
    QTest::newRow("VER without a point: firm-name digits") << legacy()
                                                                  .firmNameBlock(1000, "Mar 01")
                                                                  .firmVersionDigits(1000, "402")
                                                                  .versionMarker(2000, "  310 ")
                                                                  .bytes()
                                                           << "Mar 01"
                                                           << "4.02"
                                                           << "N/A"
                                                           << "N/A";
    // The spelling depends on the kind of image: "Ver" counts in a 64 KiB image of class 2, "VER"
    // in the others searched here. The next two rows check both spellings on the 64 KiB side.
    QTest::newRow("Ver is not VER in other files") << legacy()
                                                          .firmNameBlock(1000, "Mar 01")
                                                          .firmVersionDigits(1000, "402")
                                                          .versionMarker(2000, " 3.10 ", "Ver")
                                                          .bytes()
                                                   << "Mar 01"
                                                   << "4.02"
                                                   << "N/A"
                                                   << "N/A";
    // The bytes 55 AA at both places make the image class 2 without giving it a type, so the
    // version is searched for as text.
    QTest::newRow("64 KiB, class 2: Ver") << ImageBuilder(65536)
                                                 .signature("55AA0000")
                                                 .signatureAt(0x3000, "55AA0000")
                                                 .versionMarker(2000, " 2.07 ", "Ver")
                                                 .bytes()
                                          << "N/A"
                                          << "2.07"
                                          << "N/A"
                                          << "N/A";
    QTest::newRow("64 KiB, class 2: VER is not Ver") << ImageBuilder(65536)
                                                            .signature("55AA0000")
                                                            .signatureAt(0x3000, "55AA0000")
                                                            .versionMarker(2000, " 2.07 ")
                                                            .put(48, "!")
                                                            .bytes()
                                                     << "N/A"
                                                     << "."
                                                     << "N/A"
                                                     << "N/A";
    // The firm name, the Ver and the English marker are all present but passed over, since an
    // image of this size and class is not searched for them.
    QTest::newRow("64 KiB, class 0: no version") << legacy(65536)
                                                        .firmNameBlock(1000, "Mar 01")
                                                        .versionMarker(2000, " 2.07 ", "Ver")
                                                        .englishMarker(3000, "French")
                                                        .bytes()
                                                 << "N/A"
                                                 << "N/A"
                                                 << "N/A"
                                                 << "N/A";
    // With no firm name and no VER, nothing but blanks stands where the digits would be, and a
    // lone "." is left as the version. The rows that follow expect it for the same reason.
    QTest::newRow("English/French") << legacy().englishMarker(3000, "French").bytes() << "N/A"
                                    << "."
                                    << "English/French"
                                    << "N/A";
    // The separator in the image may differ; the result is still joined with a slash.
    QTest::newRow("English German, blank separator")
        << legacy().englishMarker(3000, "German", ' ').bytes() << "N/A"
        << "."
        << "English/German"
        << "N/A";
    QTest::newRow("English/Dutch") << legacy().englishMarker(3000, "Dutch").bytes() << "N/A"
                                   << "."
                                   << "English/Dutch"
                                   << "N/A";
    QTest::newRow("English/Slovak") << legacy().englishMarker(3000, "Slovak").bytes() << "N/A"
                                    << "."
                                    << "English/Slovak"
                                    << "N/A";
    // The word "English" was found, so it stands even where the second name is unknown, spelt in
    // another letter case or too long.
    QTest::newRow("name outside the table")
        << legacy().englishMarker(3000, "Latin").bytes() << "N/A"
        << "."
        << "English"
        << "N/A";
    QTest::newRow("name in another letter case")
        << legacy().englishMarker(3000, "french").bytes() << "N/A"
        << "."
        << "English"
        << "N/A";
    // The name has 14 characters, so its last one is lost and the remaining "SpanishSpanis" is no
    // known language.
    QTest::newRow("name cut at 13 characters")
        << legacy().englishMarker(3000, "SpanishSpanish").bytes() << "N/A"
        << "."
        << "English"
        << "N/A";
    QTest::newRow("English alone") << legacy().put(3000, "English").bytes() << "N/A"
                                   << "."
                                   << "English"
                                   << "N/A";
    // A match at position 0 counts as none. The image is built without legacy(), whose signature
    // would overwrite the first four bytes of the marker.
    QTest::newRow("English at buffer position 0 is not found")
        << ImageBuilder(40000, ' ').put(0, QByteArray("English/French") + '\0').bytes() << "N/A"
        << "."
        << "N/A"
        << "N/A";
    QTest::newRow("firm name at buffer position 0 is not found")
        << ImageBuilder(40000, ' ').firmNameBlock(0, "Mar 01").bytes() << "N/A"
        << "."
        << "N/A"
        << "N/A";
    // A marker's first characters at the end of the buffer are no match.
    QTest::newRow("partial firm name at the end")
        << legacy(30000).put(30000 - 12, "MORVELANTHIS").bytes() << "N/A"
        << "."
        << "N/A"
        << "N/A";
    // The buffer ends after the fourth letter, so it holds "Engl" although the file goes on. The
    // search must not compare beyond the buffer.
    QTest::newRow("marker cut by the end of the 32,767-byte buffer")
        << legacy(40000).englishMarker(32767 - 4, "French").bytes() << "N/A"
        << "."
        << "N/A"
        << "N/A";
    QTest::newRow("first two characters at the end")
        << legacy(30000).put(30000 - 2, "En").bytes() << "N/A"
        << "."
        << "N/A"
        << "N/A";
    // The cut-off "VE" is ignored, and the version falls back on the digits of the firm-name
    // block.
    QTest::newRow("partial VER at the end") << legacy(30000)
                                                   .firmNameBlock(1000, "x")
                                                   .firmVersionDigits(1000, "123")
                                                   .put(30000 - 2, "VE")
                                                   .bytes()
                                            << "x"
                                            << "1.23"
                                            << "N/A"
                                            << "N/A";
    // One byte over 64 KiB, so the rules for images of exactly that size do not apply. Both
    // markers exist in the file, but they begin after the part that is searched.
    QTest::newRow("markers beyond the 32,767-byte buffer are not found")
        << legacy(65537).firmNameBlock(40000, Line).englishMarker(50000, "French").bytes() << "N/A"
        << "."
        << "N/A"
        << "N/A";
}

void TestBinFileInfo::legacyFields() {
    QFETCH(QByteArray, bytes);
    QVERIFY(readImage(bytes));
    QCOMPARE(BinInfo.HasInfoHeader, false);
    QTEST(BinInfo.DateStamp, "dateStamp");
    QTEST(BinInfo.Version, "version");
    QTEST(BinInfo.Language, "language");
    QTEST(BinInfo.Model, "model");
}

// Typed images without a header keep their fields at set offsets: the version at 0x1F80 and
// 0x1F81, and the model at 0x1F82 or 0x1F89. The arguments of fixedInfo() are major, minor,
// language letter and the texts for those two model positions, so a row that fills both shows
// which one is read.
void TestBinFileInfo::fixedPositionFields_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("dateStamp");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("model");

    // Type 7 takes the model from 0x1F89.
    QTest::newRow("type 7") << typed("C0DE0137").fixedInfo(3, 4, 'G', "AT1F82", "AT1F89").bytes()
                            << "N/A"
                            << "3.04"
                            << "German"
                            << "AT1F89";
    // Type 5 has its model at 0x1F82 from version 4.04 on and at 0x1F89 before. This row is the
    // limit itself; 4.03 below lies just under it.
    QTest::newRow("type 5, 4.04: model at 0x1F82")
        << typed("C0DE0131").fixedInfo(4, 4, 'S', "MX-9").bytes() << "N/A"
        << "4.04"
        << "Spanish"
        << "MX-9";
    // Major and minor are compared as numbers: 10 is above 4, though "4.10" would sort after
    // "4.04" as text as well.
    QTest::newRow("type 5, 4.10: model at 0x1F82")
        << typed("C0DE0131").fixedInfo(4, 10, 'S', "MX-9").bytes() << "N/A"
        << "4.10"
        << "Spanish"
        << "MX-9";
    QTest::newRow("type 5, 4.03: model at 0x1F89")
        << typed("C0DE0131").fixedInfo(4, 3, 'i', "", "MX-7").bytes() << "N/A"
        << "4.03"
        << "Italian"
        << "MX-7";
    // An empty text at the fixed position gives "N/A", unlike an empty model in a Created line,
    // which stays empty.
    QTest::newRow("type 5, empty model") << typed("C0DE0131").fixedInfo(5, 0, 'E').bytes() << "N/A"
                                         << "5.00"
                                         << "English"
                                         << "N/A";
    // Version 3.00 is below 4.04, so the text at 0x1F89 is the one that is read.
    QTest::newRow("type 5, model at most 51 bytes")
        << typed("C0DE0131").fixedInfo(3, 0, 'E').put(0x1F89, QByteArray(60, 'Q')).bytes() << "N/A"
        << "3.00"
        << "English" << QString(51, u'Q');
    QTest::newRow("type 8: no model position")
        << typed("C0DE0149").fixedInfo(2, 5, 'F', "A", "B").bytes() << "N/A"
        << "2.05"
        << "French"
        << "N/A";
    // The Created line adds the date and the model. The language stays "French" and not
    // "English/French", which shows that the fixed position keeps its say over the line's file
    // name.
    QTest::newRow("type 8: model from a Created line")
        << typed("C0DE0149").fixedInfo(2, 5, 'F').firmNameBlock(1000, Line).bytes()
        << " 2024-03-01 12:00:0"
        << "2.05"
        << "French"
        << "MX-16";
    // With the BC0D mark, the fixed version and language are not read. The line is what lets this
    // image be read at all: the same image without it is among the failed reads below.
    QTest::newRow("type 5 with BC0D mark: a Created line gives the model")
        << typed("BC0DE131").firmNameBlock(1000, Line).bytes() << " 2024-03-01 12:00:0"
        << "N/A"
        << "N/A"
        << "MX-16";
    QTest::newRow("type 9: no model position")
        << typed("C0DE0157").fixedInfo(1, 2, 'R', "A", "B").bytes() << "N/A"
        << "1.02"
        << "Russian"
        << "N/A";
    // The mark turns off the version and the language, but the model at 0x1F89 is still read. The
    // type 3 image of class 0 in the next row behaves alike.
    QTest::newRow("type 7 with BC0D mark")
        << typed("BC0DE137").fixedInfo(1, 2, 'R', "", "MX").bytes() << "N/A"
        << "N/A"
        << "N/A"
        << "MX";
    QTest::newRow("type 3, class 0")
        << typed("BC0DE128").fixedInfo(1, 2, 'R', "", "MX").bytes() << "N/A"
        << "N/A"
        << "N/A"
        << "MX";
    // The copy at 0x3000 in an image above 64 KiB moves the fixed positions up by 65,536. Version
    // 9.09 at the usual place is a decoy; 3.07 in the second part must win. The language letter R
    // is present, but type 3 gives "N/A".
    QTest::newRow("type 3, buffer at 65,536") << typed("BC0DE128")
                                                     .signatureAt(0x3000, "BC0D0000")
                                                     .fixedInfo(9, 9, 'R')
                                                     .fixedInfo(3, 7, 'R', "", "MX-3", 65536)
                                                     .bytes()
                                              << "N/A"
                                              << "3.07"
                                              << "N/A"
                                              << "MX-3";
    // The file ends one byte after "AB", much less than the 51 bytes a model may have. The read
    // must make do with what is there.
    QTest::newRow("type 3, buffer at 65,536, short file") << typed("BC0DE128", 65537 + 0x1F89 + 2)
                                                                 .signatureAt(0x3000, "BC0D0000")
                                                                 .put(65536 + 0x1F80, "\x03\x07")
                                                                 .put(65536 + 0x1F89, "AB")
                                                                 .bytes()
                                                          << "N/A"
                                                          << "3.07"
                                                          << "N/A"
                                                          << "AB";
    // In a typed image of exactly 64 KiB the version is the single byte at 0x3004, written as a
    // decimal number without a point: 5 gives "5", and 17 in the next row gives "17".
    QTest::newRow("type 5 of 64 KiB: version at 0x3004")
        << typed("BC0DE131", 65536).putByte(0x3004, 5).bytes() << "N/A"
        << "5"
        << "N/A"
        << "N/A";
    QTest::newRow("type 3 of 64 KiB: version at 0x3004")
        << typed("BC0DE122", 65536).putByte(0x3004, 17).bytes() << "N/A"
        << "17"
        << "N/A"
        << "N/A";
    // The line at position 19 supplies the model alone. The version stays the byte at 0x3004, not
    // the line's 2.05, and the date stays "N/A".
    QTest::newRow("type 7 of 64 KiB with a Created line at 19")
        << typed("C0DE0137", 65536).putByte(0x3004, 2).put(19, Line + '!').bytes() << "N/A"
        << "2"
        << "N/A"
        << "MX-16";
    // The text "MX" is in its place at 0x1F89, yet an image of this size gets no model, while
    // version and language are read as usual.
    QTest::newRow("type 7 of 40,000 bytes: model N/A")
        << typed("C0DE0137", 40000).fixedInfo(1, 1, 'D', "", "MX").bytes() << "N/A"
        << "1.01"
        << "Danish"
        << "N/A";
}

void TestBinFileInfo::fixedPositionFields() {
    QFETCH(QByteArray, bytes);
    QVERIFY(readImage(bytes));
    QCOMPARE(BinInfo.HasInfoHeader, false);
    QTEST(BinInfo.DateStamp, "dateStamp");
    QTEST(BinInfo.Version, "version");
    QTEST(BinInfo.Language, "language");
    QTEST(BinInfo.Model, "model");
}

// The expected values show how far each read came. "N/A" means the step ran and found nothing; an
// empty text means the step failed or was not reached.
void TestBinFileInfo::failedRead_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("dateStamp");
    QTest::addColumn<QString>("version");

    QTest::newRow("empty file") << QByteArray() << "N/A"
                                << "";
    QTest::newRow("3 bytes") << QByteArray("abc") << "N/A"
                             << "";
    QTest::newRow("legacy, 119 bytes without '!'") << QByteArray(119, 'a') << "N/A"
                                                   << "";
    // The name has 18 characters and fills the end of the file, so nothing is left for a date. The
    // date step itself fails, hence an empty date and not "N/A".
    QTest::newRow("firm name at the very end")
        << legacy(1000).put(1000 - 18, "MORVELANTHISQUADRE").bytes() << ""
        << "";
    // Name and date take 29 of the last 30 bytes. The date is readable, but the block as a whole
    // does not fit, and that already fails the read.
    QTest::newRow("firm-name block too close to the end")
        << legacy(1000).put(1000 - 30, "MORVELANTHISQUADRE 2024-03-01").bytes() << ""
        << "";
    QTest::newRow("VER in the last bytes")
        << legacy(1000).put(60, "!").put(1000 - 5, "VER12").bytes() << "N/A"
        << "";
    // The version step is past and has left its lone "."; the read fails at the language, whose
    // name runs into the end of the file.
    QTest::newRow("English name without an end")
        << legacy(1000).put(60, "!").put(1000 - 10, "English/Fr").bytes() << "N/A"
        << ".";
    // 0x1F82 is 8,066, so the file is one byte short and the second version byte is absent.
    QTest::newRow("type 7 shorter than 0x1F82") << typed("C0DE0137", 8065).bytes() << "N/A"
                                                << "";
    // 0x1F88 is 8,072, again one byte more than the file has. The version lies before the cut and
    // is kept, and the failure comes after it.
    QTest::newRow("type 8 shorter than 0x1F88")
        << typed("C0DE0149", 8071).put(0x1F80, "\x02\x05").bytes() << "N/A"
        << "2.05";
    QTest::newRow("type 5 with BC0D mark, no header, above 64 KiB")
        << typed("BC0DE131").bytes() << "N/A"
        << "N/A";
}

// A failed read leaves the fields of the failing step and of every later step empty.
void TestBinFileInfo::failedRead() {
    QFETCH(QByteArray, bytes);
    // Fills the record with other values first, so that a field the failed read did not clear
    // would show up below as "Old".
    QVERIFY(readImage(typed("C0DE0149").infoHeader(1, 2, 5, "Old", "Old", 'F').bytes()));
    QVERIFY(!readImage(bytes));
    // The checksum is worked out before the texts, so it is present even after a failed read, and
    // for an empty file too.
    QVERIFY(!BinInfo.Checksum.isEmpty());
    QTEST(BinInfo.DateStamp, "dateStamp");
    QTEST(BinInfo.Version, "version");
    QCOMPARE(BinInfo.Model, QString());
    // File name, folder and size are filled in by a read that gets through all its steps. They are
    // empty here although readImage() passed a path.
    QCOMPARE(BinInfo.FileName, QString());
    QCOMPARE(BinInfo.Folder, QString());
    QCOMPARE(BinInfo.SizeText, QString());
}

// Small images, because each is read once for every length below its own. The markers lie near the
// end, so the cuts pass through names, dates and separators one byte at a time.
void TestBinFileInfo::truncatedImagesNeverCrash_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("legacy with Created line")
        << legacy(1200).firmNameBlock(900, Line).englishMarker(1100, "French").bytes();
    QTest::newRow("legacy with date text and VER")
        << legacy(1200)
               .firmNameBlock(1000, "Mar 01 2024 12:00:00 Rel 205")
               .versionMarker(1150, "1.2")
               .bytes();
    QTest::newRow("header") << ImageBuilder(300)
                                   .signature("C0DE0149")
                                   .infoHeader(1, 1, 1, "M", "D", 'E')
                                   .crcTrailer()
                                   .bytes();
    QTest::newRow("type 5 fixed")
        << typed("C0DE0131", 0x1F89 + 60).fixedInfo(4, 4, 'E', "MX", "MY").bytes();
}

// Every prefix of an image either reads or fails; none reads out of bounds.
void TestBinFileInfo::truncatedImagesNeverCrash() {
    QFETCH(QByteArray, bytes);
    // The whole image must read first; otherwise the shorter ones might all stop at an early step
    // and never reach the later ones.
    QVERIFY(readImage(bytes));
    // The results are not compared, as they depend on the length. An access outside the data would
    // show as a crash or in a memory checker.
    for (qsizetype length = 0; length < bytes.size(); ++length)
        readImage(bytes.left(length));
}

// Nothing of one read leaks into the next, such as a Created line found before.
void TestBinFileInfo::readsAreIndependent() {
    const QByteArray first = legacy().firmNameBlock(1000, Line).bytes();
    const QByteArray second = legacy().englishMarker(3000, "German").bytes();
    // The reference is taken before the image with the Created line is read, so it cannot contain
    // anything from it. The second image has no such line and must give the same texts afterwards.
    QVERIFY(readImage(second));
    const QString alone = BinInfo.Version + BinInfo.Language + BinInfo.Model + BinInfo.DateStamp;
    QVERIFY(readImage(first));
    QVERIFY(readImage(second));
    QCOMPARE(BinInfo.Version + BinInfo.Language + BinInfo.Model + BinInfo.DateStamp, alone);
    // The comparison above would also hold if both reads were wrong in the same way, so one value
    // is checked outright.
    QCOMPARE(BinInfo.Language, QStringLiteral("English/German"));
}

void TestBinFileInfo::readFromFile() {
    const QString path = dir.filePath(QStringLiteral("MX16_F.bin"));
    QVERIFY(ImageBuilder::writeFile(
        path,
        typed("C0DE0149").infoHeader(1, 2, 5, "MX-16", "2024-03-01", 'F').crcTrailer().bytes()));
    QVERIFY(GetBinFileInfo(path));
    QCOMPARE(BinInfo.FileName, QStringLiteral("MX16_F.bin"));
    QCOMPARE(BinInfo.Folder, dir.path());
    QCOMPARE(BinInfo.SizeText, QStringLiteral("256KB"));
    QCOMPARE(BinInfo.Version, QStringLiteral("2.05"));
    // Eight digits that are not all zeros mean that the stored CRC was found to match, since a
    // mismatch would give "00000000".
    QCOMPARE(BinInfo.Checksum.size(), 8);
    QVERIFY(BinInfo.Checksum != QStringLiteral("00000000"));
}

void TestBinFileInfo::longerThanAnyImage_data() {
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("read");
    QTest::newRow("the longest image") << LargestImageLength << true;
    QTest::newRow("one byte longer") << LargestImageLength + 1 << false;
    QTest::newRow("4 GiB") << (qint64(4) << 30) << false;
}

// A file longer than any image fails before a byte of it is read, and leaves the record empty.
void TestBinFileInfo::longerThanAnyImage() {
    QFETCH(qint64, length);
    QFETCH(bool, read);
    // An earlier read leaves nothing behind.
    QVERIFY(readImage(
        typed("C0DE0149").infoHeader(1, 2, 5, "MX-16", "2024-03-01", 'F').crcTrailer().bytes()));
    CountingImage image(length);
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(GetBinFileInfo(image, ImagePath), read);
    if (read) {
        QCOMPARE(BinInfo.Checksum, QStringLiteral("0"));
        QCOMPARE(BinInfo.SizeText, QStringLiteral("8,191KB"));
    } else {
        QCOMPARE(image.bytesRead, 0);
        QVERIFY(BinInfo.Checksum.isEmpty() && BinInfo.FileName.isEmpty());
    }
}

// What the summary panel and a run's record read: a sparse file that claims 4 GiB.
void TestBinFileInfo::sparseFileOfGigabytes() {
    const QString path = dir.filePath(QStringLiteral("sparse.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QByteArray::fromHex("C0DE0149")) == 4);
    if (!file.resize(qint64(4) << 30))
        QSKIP("no sparse file of 4 GiB here");
    file.close();
    QVERIFY(!GetBinFileInfo(path));
    BinFileInfo info;
    QVERIFY(!ReadBinFileInfo(path, &info));
    QVERIFY(info.Checksum.isEmpty());
    QCOMPARE(CheckFileFormat(path), QString()); // the format check reads four bytes only
    QFile::remove(path);
}

void TestBinFileInfo::unreadablePaths_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << QStringLiteral("missing.bin");
    QTest::newRow("directory") << QStringLiteral("folder.bin");
    QTest::newRow("FIFO") << QStringLiteral("image.fifo");
    QTest::newRow("no read permission") << QStringLiteral("secret.bin");
}

// Paths that cannot be read fail at once, without blocking, and leave an empty record.
void TestBinFileInfo::unreadablePaths() {
    QFETCH(QString, name);
    const QString path = dir.filePath(name);
    // Each kind of path is made just before use; the missing one needs nothing. The folder and the
    // FIFO carry names like those of images, so the name alone cannot tell them apart.
    if (name == QStringLiteral("folder.bin")) {
        QVERIFY(QDir(dir.path()).mkpath(name));
    } else if (name == QStringLiteral("image.fifo")) {
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (name == QStringLiteral("secret.bin")) {
        QVERIFY(ImageBuilder::writeFile(path, legacy().bytes()));
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        // An account such as root can open the file in spite of its permissions. The row then has
        // nothing to check and is skipped, while the other rows still run.
        if (QFile(path).open(QIODevice::ReadOnly))
            QSKIP("running with rights that ignore file permissions");
    }
    QVERIFY(readImage(typed("C0DE0149").infoHeader(1, 2, 5, "Old", "Old", 'F').bytes()));
    QVERIFY(!GetBinFileInfo(path));
    // Here even the checksum is empty, unlike after a failed read of data that could be opened.
    // The type goes back to 0 from the 8 of the image read before.
    QCOMPARE(BinInfo.Checksum, QString());
    QCOMPARE(BinInfo.Model, QString());
    QCOMPARE(BinInfo.ImageType, 0);
}

// Paths are split at the last slash as plain text, without a look at the disk. The slash belongs
// to neither part, so "/a.bin" has an empty folder and not "/".
void TestBinFileInfo::pathHelpers_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("folder");
    QTest::newRow("absolute") << "/home/me/Images/image.bin"
                              << "image.bin"
                              << "/home/me/Images";
    QTest::newRow("name only") << "image.bin"
                               << "image.bin"
                               << "";
    QTest::newRow("in the root") << "/a.bin"
                                 << "a.bin"
                                 << "";
    QTest::newRow("short name") << "/ab/cd"
                                << "cd"
                                << "/ab";
    QTest::newRow("one-letter parts") << "a/b"
                                      << "b"
                                      << "a";
    QTest::newRow("relative") << "x/y/z.bin"
                              << "z.bin"
                              << "x/y";
    // Nothing follows the last slash, so the file name is empty and the folder is the path without
    // that slash.
    QTest::newRow("ends in a slash") << "/dir/"
                                     << ""
                                     << "/dir";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    // The literal stands for a single backslash, which is an ordinary character in a file name
    // here and does not split the path.
    QTest::newRow("backslash is a character") << "/img/C:\\a.bin"
                                              << "C:\\a.bin"
                                              << "/img";
}

void TestBinFileInfo::pathHelpers() {
    QFETCH(QString, path);
    QTEST(GetFileName(path), "fileName");
    QTEST(GetFolder(path), "folder");
    // The same path goes through a full read, which must store the same two parts in the record as
    // the helpers return.
    QVERIFY(readImage(legacy().bytes(), path));
    QTEST(BinInfo.FileName, "fileName");
    QTEST(BinInfo.Folder, "folder");
}

// The size is divided by 1,024 and the fraction dropped, then padded to at least two digits and
// grouped as the locale has it: 5,000 bytes are 4.88 units and give "04KB".
void TestBinFileInfo::sizeText_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << qint64(0) << "C"
                           << "00KB";
    QTest::newRow("fraction dropped") << qint64(1023) << "C"
                                      << "00KB";
    QTest::newRow("one digit padded") << qint64(5000) << "C"
                                      << "04KB";
    QTest::newRow("two digits") << qint64(10240) << "C"
                                << "10KB";
    QTest::newRow("64 KiB") << qint64(65536) << "C"
                            << "64KB";
    QTest::newRow("256 KiB") << qint64(262144) << "C"
                             << "256KB";
    QTest::newRow("grouped") << qint64(1048576) << "C"
                             << "1,024KB";
    // One byte short of 1,024 units, which must not be rounded up to "1,024KB".
    QTest::newRow("grouped, fraction dropped") << qint64(1048575) << "C"
                                               << "1,023KB";
    QTest::newRow("German grouping") << qint64(1048576) << "de_DE"
                                     << "1.024KB";
    // 2 to the power of 42 divided by 1,024 is 2 to the power of 32, one more than an unsigned
    // 32-bit number can hold, so the quotient needs 64 bits as well.
    QTest::newRow("beyond 32 bits") << (qint64(1) << 42) << "C"
                                    << "4,294,967,296KB";
}

void TestBinFileInfo::sizeText() {
    QFETCH(qint64, bytes);
    QFETCH(QString, locale);
    QLocale::setDefault(QLocale(locale));
    const QString text = FormatSizeText(bytes);
    // The locale is put back before the comparison, because a failing QTEST leaves the function at
    // once and later rows would then run with the wrong one.
    QLocale::setDefault(QLocale::c());
    QTEST(text, "expected");
}

QTEST_GUILESS_MAIN(TestBinFileInfo)
#include "tst_binfileinfo.moc"
