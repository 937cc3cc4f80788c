/* A capture library that lacks most local-capture functions: the binding must treat it as
 * missing. */
#include <pcap/pcap.h>
#include <stddef.h>

int pcap_findalldevs(pcap_if_t** list, char* error) {
    (void)error;
    *list = NULL;
    return 0;
}
void pcap_freealldevs(pcap_if_t* list) { (void)list; }
