// Main-thread events: their kinds and the timing counters they carry. Their
// dispatch is the network layer's (net/s4events.h).
#pragma once

#include <cstdint>

using socket_ref = int32_t;

// The kind of an event handed to the main thread (never on the wire).
enum kTxMessageType : int32_t {
  msg_data = 0,
  msg_nullevent = 1,
  msg_disconnect = 2,
  msg_key = 3,
  msg_died = 4,
  msg_web_request_lower = 5,
  msg_report_to_thread = 6,
  msg_queued_qsl_call = 7,
  msg_attach_handle_as_file = 8,
  msg_web_request = 9,
  msg_bonjour = 10,
  msg_incoming_email = 11,
  msg_smtp_line = 12,
  msg_idle_qsl_to_thread = 13,
  msg_doc_to_thread = 14,
  msg_close_slot = 15,
  msg_update_search = 19,
  msg_updating_http = 20,
  msg_javascript_call_qsl = 22,
  msg_javascript_dbl_click = 23,
  msg_export_to_thread = 24,
  msg_reset_dbcache = 25,
  build_bi = 26,
  msg_logthis = 30,
  msg_finish_vtlid_login = 31,
  msg_setupdate = 33,
  msg_putwnvar = 34,
  msg_none = 37,
};

// Five timing counters and a name, carried with requests and events.
struct TimingData {
  int32_t counter[5];
  char name[32];
};

// Draws report objects received from the server; true when it drew any.
bool CheckROqh();
