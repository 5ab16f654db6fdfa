// The journal's rows of the records the console receives: the record's
// bytes as the library delivered them, and the fields its log line shows,
// decoded once so that a query of the journal needs no decoding. A record
// whose time does not read as a time has no decoded fields (the same test
// that makes a recovery log "补采记录时间异常").
#pragma once

#include <tallydesk/journal/journal.h>
#include <tarnwick.h>

#include <QString>
#include <cstdint>

namespace tallydesk {

// A record of a collection ("采集数据"); its device number is the record's own.
journal::RecordRow CollectedRow(const TCollectedRecord &record);
// A record of a recovery batch, decoded for the terminal's model as the
// recovery log decodes it.
journal::RecordRow RecoveredRow(int32_t model, int32_t deviceNumber, const TConsumeRecord &record);
// A record an uploading terminal delivered.
journal::RecordRow UploadedRow(int32_t clockId, const QString &serial, const TConsumeRecord &record);
// A record an uploading terminal delivered as one text (the listener's text
// callback): its bytes are the text, nothing is decoded.
journal::RecordRow UploadedTextRow(const QString &serial, const char *text);

} // namespace tallydesk
