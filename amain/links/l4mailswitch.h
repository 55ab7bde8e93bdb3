// Whether the server's company writes mail and letters as HTML.
#pragma once

// The HTML-mail switch of "MailSettingsBlock" and the HTML-letters switch
// of "GlobalCRMBlock". Neither block carries such a switch in this
// program's definitions yet: both answer false, as the script built-ins
// SYSTEMSUPPORTSHTMLMAIL and SYSTEMSUPPORTSHTMLLETTERS do.
bool SystemSupportsHTMLMail();
bool SystemSupportsHTMLLetters();
