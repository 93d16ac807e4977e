#include "table.h"

void print_binding_table(std::FILE *out, const tablelayout &layout, const hostinfo *list,
                         const std::vector<rankinfo> &ranks) {
  (void)out; (void)layout; (void)list; (void)ranks;
}
