/* A program built against an installed Corvane: it links libcorvane through
 * its SONAME and asks for the link status (0: no phone open yet). */
#include <Corvane.h>
#include <stdio.h>

int main(void) {
    const int32_t status = P2K_GetStatus();
    printf("P2K_GetStatus: %d\n", (int)status);
    return status == 0 ? 0 : 1;
}
