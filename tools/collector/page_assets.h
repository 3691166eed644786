#pragma once
// The web page's own files, served as they are: the HTML, its script and its style sheet.
// Everything the page shows comes from the JSON interface and is put in as text, never as
// markup (event names, contexts and keys are whatever a client uploaded).

namespace collector {

extern const char* const kPageHtml;
extern const char* const kPageScript;
extern const char* const kPageStyle;

}  // namespace collector
