// Fuzz target of the XML and HTML reader: any bytes must parse into a
// tree without a crash, a hang or a read outside the input, and the tree
// must answer look-ups. The first byte chooses XML or HTML; the last bytes
// (after a zero byte, when there is one) are used as a look-up path.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "fuzz_init.h"
#include "values/instream.h"
#include "values/m4xml.h"

namespace {

// Touches every node, so that a broken tree shows under the sanitizers.
int64_t WalkXml(const xml* node) {
  int64_t sum = node->name.length() + node->text.length();
  if (node->attributes) {
    for (int i = 0; i < node->attributes->count; i++) sum += node->attributes->items[i]->value.length();
  }
  for (int i = 0; i < node->child_count; i++) sum += WalkXml(node->children[i]);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  int n = int(size);
  const uint8_t* zero = static_cast<const uint8_t*>(memchr(data, 0, size));
  int text_len = zero ? int(zero - data) : n;
  hstring path;
  if (zero) path.copy_data(zero + 1, n - text_len - 1);

  SetThreadXMLParserCodepage(nullptr);
  XmlRef root(new xml());
  instream s(data, text_len);  // over the fuzzer's own buffer: overreads show
  root->parse(s, n && (data[0] & 1) ? kXmlFormatHTML : kXmlFormatXML);
  volatile int64_t sink = WalkXml(root.get());
  (void)sink;

  hstring out;
  root->get(path, out);
  root->get_attribute(path, path, out);
  root->get_attribute_name(path, 0, out);
  root->get_child_name(path, 1, out);
  sink = root->count_children(path) + root->count_attributes(path);
  root->get_dict_value_for_key(path, out);
  if (xml* node = root->find_node(path)) {
    node->retain();
    root.reset();
    node->release();
  }
  SetThreadXMLParserCodepage(nullptr);
  return 0;
}
