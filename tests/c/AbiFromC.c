/* A C host of the library: the header must compile as C, and the exports must be what it links
 * against. Built in the project's tests and again against an installed copy (scripts/test). */
#include <ZetClassificationBridgeC.h>

#include <stdio.h>

static int failures = 0;

static void check(int condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    static const char16_t slashed[] = {'a', '/', 'b'};
    static const char16_t plain[] = {'D', 'o', 'o', 'r', 's'};
    static const char16_t missing[] = {'n', 'o', '-', 's', 'u', 'c', 'h', '-', 'l', 'e', 'v', 'e', 'l'};
    const char16_t* units = NULL;
    int64_t length = -1;
    int32_t found = -1;

    check(zet_classification_id_fault(slashed, 3, &units, &length) == 0 && length > 0, "a/b names no file");
    check(zet_classification_id_fault(plain, 5, &units, &length) == 0 && length == 0, "Doors is a plain file name");
    check(zet_library_version(&units, &length) == 0 && length >= 5 && units[1] == '.', "the library tells its version");

    const char16_t* const users[] = {missing};
    const int32_t userLengths[] = {13};
    check(zet_directories_set(missing, 13, users, userLengths, 1, missing, 13) == 0, "directories set");
    check(zet_classification_has(plain, 5, &found) == 0 && found == 0, "no classification in missing folders");
    check(zet_admin_release() == 0, "administrator released");

    if (failures == 0) {
        printf("The C ABI works from C.\n");
    }
    return failures == 0 ? 0 : 1;
}
