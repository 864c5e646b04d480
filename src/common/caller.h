#pragma once
// Who makes a page's call: the window and label of the calling web view, and
// the address of the document that sent the call. That address is the
// sender's own, never the view's current one: a view's address moves to the
// next page as soon as a load starts, while the old document still runs.

#include <string>

namespace orvelle {

struct Caller {
    std::string window_label;
    std::string webview_label;
    std::string address;
};

}  // namespace orvelle
