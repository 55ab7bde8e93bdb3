// Fuzz target of the JSON reader and writer: any bytes must parse into a
// tree without a crash, a hang or a read outside the input; the tree is
// written back and the text read again, and look-ups, additions and
// deletions by a path run on it. After a zero byte the input holds a path,
// and after a second zero byte an object text to add there.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/hstring.h"
#include "fuzz_init.h"
#include "values/instream.h"
#include "values/m4json.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const uint8_t* end = data + size;
  const uint8_t* zero = static_cast<const uint8_t*>(memchr(data, 0, size));
  const uint8_t* text_end = zero ? zero : end;
  hstring path, addition;
  if (zero) {
    const uint8_t* second = static_cast<const uint8_t*>(memchr(zero + 1, 0, size_t(end - zero - 1)));
    path.copy_data(zero + 1, int((second ? second : end) - zero - 1));
    if (second) addition.copy_data(second + 1, int(end - second - 1));
  }

  JsonRef root(new json());
  instream s(data, int(text_end - data));  // over the fuzzer's own buffer
  root->parse(s);

  hstring written, again;
  root->to_json_string(written);
  JsonRef reread(new json());
  instream w(written);
  reread->parse(w);
  reread->to_json_string(again);

  hstring out;
  root->get(path, out);
  root->get_as_json_string(path, out);
  root->get_child_name(path, 0, out);
  volatile int sink = root->count_children(path);
  (void)sink;
  if (!addition.empty()) root->add_json_string(path, addition);
  root->to_json_string(out);
  root->delete_object(path);
  root->to_json_string(out);
  return 0;
}
