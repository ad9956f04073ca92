#pragma once
// Builds the sensor part of a ping frame the way the sonar head does: five
// length-prefixed sections of records, each record a 12-byte time tag, the
// sentence, CR LF and EE EE. Used by the tests and by the simulator.

#include <QByteArray>
#include <QDateTime>

#include "TimeOfDay.h"

struct SensorTimeTag
{
    qint32 ppsCount = 0;
    qint32 tagSpare = 0;
    qint32 ppsMillisecond = 0;
};

class SensorBlockWriter
{
public:
    enum Section { PositionPort1 = 0, PositionPort2 = 1, Motion = 2, SoundVelocity = 3, DateTime = 4 };
    static constexpr int kSectionCount = 5;
    static constexpr int kLeadBytes = 8;

    // One record: tag, text (without line end), 0D 0A EE EE.
    void addRecord(Section section, const SensorTimeTag& tag, const QByteArray& text);
    // Arbitrary bytes appended to a section, for malformed input in tests.
    void addRawBytes(Section section, const QByteArray& bytes);
    // The block: 8 lead bytes, then the five sections with their int32 lengths.
    QByteArray block() const;
    // The bytes of one section so far (without its length word).
    QByteArray section(Section section) const;
    bool isEmpty() const;
    void clear();

    // The bytes of one record: 12-byte tag (three int32 LE), text, 0D 0A EE EE.
    static QByteArray record(const SensorTimeTag& tag, const QByteArray& text);
    // The four bytes that end every record.
    static QByteArray delimiter();

    // "$" + body + "*" + two upper-case hex digits of the XOR of body.
    static QByteArray withChecksum(const QByteArray& body);
    // "$GPGGA,hhmmss.ss,ddmm.mmmmm,N,dddmm.mmmmm,E,q,ss,h.h,a.aa,M,g.gg,M,,*CS"
    // The time gets three decimals when it is not a whole number of
    // centiseconds, and stays empty when invalid. Hemispheres from the signs.
    static QByteArray gga(TimeOfDay utc, double latitudeDeg, double longitudeDeg, int quality, int satellites,
        double hdop, double altitudeM, double geoidSeparationM);
    // "$GPHDT,hhh.hh,T*CS" (heading wrapped into 0..360). 34 bytes as a record,
    // below the 40 bytes that tell a heading record from a GGA record.
    static QByteArray hdt(double headingDeg);
    // "$GPZDA,hhmmss.ss,dd,mm,yyyy,00,00*CS"; the date and time fields of
    // utc are written as given, whether it holds UTC or local time.
    static QByteArray zda(const QDateTime& utc);
    // TSS1, exactly 25 characters: ":XXAAAA MHHHHQMRRRR MPPPP" (heave cm, roll
    // and pitch in 0.01 degrees, sign ' ' or '-', status 'F'; accelerations in
    // m/s^2, XX in 3.83 cm/s^2 and AAAA in 0.0625 cm/s^2 steps, hex). Values
    // beyond four digits are clamped to 9999.
    static QByteArray tss1(
        double heaveM, double rollDeg, double pitchDeg, double horizontalAccel = 0.0, double verticalAccel = 0.0);
    // Sound-velocity probe line: " 1500.00" (the decoder looks for " 1", so
    // only 1000..1999 m/s are recognised there).
    static QByteArray soundVelocity(double metresPerSecond);

private:
    QByteArray sections_[5];
};
