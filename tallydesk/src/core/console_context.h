// What a page needs from the main window: the one open link to a terminal
// (FConnHandle), the two connection checks, the window itself as the owner
// of dialogs, and the journal that keeps records and trades. TForm1
// implements it and hands it to every page's constructor.
#pragma once

#include <QString>
#include <cstdint>

class QWidget;

namespace tallydesk {

namespace journal {
class Journal;
}

// The two texts of the connection check. Both refuse the same states (no
// link); each handler names the one it shows.
enum class LinkCheck {
    Exclaimed, // "请先进行联机！"
    Plain,     // "请先进行联机"
};

// The connection group's fields as the operator left them, for handlers
// that describe the link to the library (record collection).
struct LinkFields {
    bool serial = false; // "串口连接" (rbCom) selected
    int comIndex = -1;   // item index of cbbCom
    QString baudRate;    // text of cbbBautRate
    QString ip;          // text of edtIP, as typed
    QString port;        // text of edtPort
    QString clockId;     // text of edtClockId
};

class ConsoleContext {
public:
    virtual ~ConsoleContext() = default;

    // FConnHandle: 0 when not connected.
    virtual int32_t link() const = 0;
    // True when a link is open; otherwise shows the check's text and returns
    // false.
    virtual bool requireLink(LinkCheck check) = 0;
    // The main window, owner of the dialogs that pages open.
    virtual QWidget *dialogOwner() = 0;
    // The connection group's fields as they stand, whatever the link type
    // (some outcome texts name the terminal by its IP text); empty outside a
    // main window.
    virtual LinkFields linkFields() const { return {}; }
    // Where records and trades are kept; none when the console runs without
    // a journal (--database none, and pages tested on their own).
    virtual journal::Journal *journal() const { return nullptr; }
};

// true when the handle is neither 0 nor -1.
inline bool IsConnected(int32_t handle)
{
    return handle != 0 && handle != -1;
}

} // namespace tallydesk
