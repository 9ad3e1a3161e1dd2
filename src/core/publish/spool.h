#pragma once

#include "core/files/file_lock.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>

namespace core
{

// The messages a publisher has made and the broker has not acknowledged yet,
// in the order they were made, kept on disk so that neither a broker that
// is away nor a restart of the program loses them.
//
// The file holds one record per message, appended as it is made:
//   "TQS1 <run bytes> <payload bytes> <lines> <last No.>\n" <run> <payload> "\n"
// and a file beside it (".head") the offset of the first record not yet
// acknowledged. Acknowledged records stay in the file until all are (the
// file is then emptied) or until they are most of it (the rest is copied to
// a new file). A record cut short by a crash is cut off when the file is
// opened again; one cut short by a full disk is cut off at once (or, should
// that fail too, before the next record is written). Reading skips any
// record that is not whole. A head that was not written in time only makes
// messages be sent twice, which readers drop by their "No.".
//
// Kept until collected, a record stays after the broker's acknowledgement
// until the collector says it has written the record's last line.
//
// The spool is bounded: a record that would take it past the bound first
// gives up the oldest ones, and their lines are counted.
class Spool
{
  public:
    struct Record {
        int64_t id = 0; // increasing, for this run of the program
        QByteArray run;
        QByteArray payload;
        int lines = 0;
        int64_t lastNumber = -1; // "No." of the record's last line
        qint64 end = 0;          // offset of the record's end in the file
        bool acknowledged = false;
    };

    Spool(QString path, qint64 maxBytes, bool keepUntilCollected = false);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Opens the file, creating it, and reads the records it still holds.
    // False while another spool (another instance of the program publishing
    // as the same bench) has it open: two writers would overwrite each
    // other's records.
    [[nodiscard]] bool open(QString* error);
    QString path() const { return path_; }

    // Adds a message at the end; false with errorString() when the disk
    // refused (the record is still kept in memory and sent, but a restart
    // of the program loses it).
    [[nodiscard]] bool append(const QByteArray& run, const QByteArray& payload, int lines,
                              int64_t lastNumber = -1);
    // The broker has the message: records from the oldest on that it has are
    // left (unless they are kept until collected).
    void acknowledge(int64_t id);
    // A record went to the broker.
    void sent(int64_t id);
    // The collector has written the line `number` of `run`: the records up to
    // it (and those of earlier runs, whose names sort before) are left. False,
    // leaving every record, for a word that would let records go and cannot
    // be true: of a run this spool never had, or a number beyond what was
    // sent of it (records read at open may have been sent by the program's
    // former run).
    [[nodiscard]] bool collected(const QByteArray& run, int64_t number);

    // Writes the head when it moved; the publisher calls it a few times a
    // second rather than at every acknowledgement.
    void saveHead();

    const std::deque<Record>& records() const { return records_; }
    // Lines in records not yet acknowledged.
    qint64 lines() const { return lines_; }
    qint64 bytes() const { return bytes_; }
    // Lines given up to keep the bound, since open().
    qint64 givenUp() const { return givenUp_; }
    QString errorString() const { return error_; }

  private:
    void dropHead();
    void leaveHead();
    void writeHead();
    void compact();
    // Cuts the file back to cutAt_ when a refused write left part of a
    // record there; false while the system refuses that too.
    bool cutBack();

    QString path_;
    qint64 maxBytes_;
    bool keepUntilCollected_;
    QFile file_;
    // On a file of its own beside the spool: the spool itself is replaced
    // when it is compacted, which a lock on it would not survive.
    RecordingLock lock_;
    std::deque<Record> records_;
    int64_t nextId_ = 1;
    qint64 head_ = 0;                        // file offset of the first record in records_
    std::map<QByteArray, int64_t> sentUpTo_; // per run, the highest "No." that went out
    qint64 cutAt_ = -1; // the end of the last whole record, while bytes of a cut one follow it
    bool headDirty_ = false;
    qint64 lines_ = 0, bytes_ = 0, givenUp_ = 0;
    QString error_;
};

} // namespace core
