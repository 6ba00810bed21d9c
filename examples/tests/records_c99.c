/* The records header as a C99 host sees it: lays an object's records from C. */
#include "pixwash_records.h"

int layRecordsFromC(PixwashRecords* records, unsigned char* firstRow, int32_t width, int32_t height, ObjectId* id);

int layRecordsFromC(PixwashRecords* records, unsigned char* firstRow, int32_t width, int32_t height, ObjectId* id) {
    return pixwashLayRecords(records, firstRow, width, height, id);
}
