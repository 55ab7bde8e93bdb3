#include "devtools/t4qslfind.h"

void EditFoundQslFile(int) {}
