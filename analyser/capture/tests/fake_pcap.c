/* A stand-in for the capture library in the live-capture tests: "devices" are capture files.
 * pcap_findalldevs lists the paths of FAKE_PCAP_DEVICES (separated by ';'), pcap_create opens
 * such a path as an offline source, the settings before activation do nothing; every other
 * function is the real library's (this module depends on it). The remote functions list the
 * devices of FAKE_PCAP_REMOTE and record the credentials they were given in FAKE_PCAP_AUTH_LOG. */
#include <pcap/pcap.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static pcap_if_t* MakeList(const char* devices, const char* description) {
    pcap_if_t* head = NULL;
    pcap_if_t** tail = &head;
    if (devices == NULL) return NULL;
    char* copy = strdup(devices);
    for (char* save = NULL, *name = strtok_r(copy, ";", &save); name != NULL; name = strtok_r(NULL, ";", &save)) {
        pcap_if_t* node = (pcap_if_t*)calloc(1, sizeof(pcap_if_t));
        node->name = strdup(name);
        if (description != NULL) node->description = strdup(description);
        *tail = node;
        tail = &node->next;
    }
    free(copy);
    return head;
}

int pcap_findalldevs(pcap_if_t** list, char* error) {
    const char* devices = getenv("FAKE_PCAP_DEVICES");
    if (devices != NULL && strcmp(devices, "FAIL") == 0) {
        snprintf(error, PCAP_ERRBUF_SIZE, "no permission");
        return -1;
    }
    *list = MakeList(devices, NULL);
    return 0;
}

void pcap_freealldevs(pcap_if_t* list) {
    while (list != NULL) {
        pcap_if_t* next = list->next;
        free(list->name);
        free(list->description);
        free(list);
        list = next;
    }
}

pcap_t* pcap_create(const char* source, char* error) { return pcap_open_offline(source, error); }
int pcap_set_snaplen(pcap_t* p, int n) { (void)p; (void)n; return 0; }
int pcap_set_promisc(pcap_t* p, int n) { (void)p; (void)n; return 0; }
int pcap_set_timeout(pcap_t* p, int n) { (void)p; (void)n; return 0; }
int pcap_set_buffer_size(pcap_t* p, int n) { (void)p; (void)n; return 0; }
int pcap_activate(pcap_t* p) { (void)p; return 0; }

int pcap_createsrcstr(char* source, int type, const char* host, const char* port, const char* name, char* error) {
    (void)name;
    (void)error;
    if (type != PCAP_SRC_IFREMOTE || host == NULL || host[0] == 0) return -1;
    snprintf(source, PCAP_BUF_SIZE, "rpcap://%s:%s/", host, port != NULL ? port : "");
    return 0;
}

int pcap_findalldevs_ex(const char* source, struct pcap_rmtauth* auth, pcap_if_t** list, char* error) {
    const char* log = getenv("FAKE_PCAP_AUTH_LOG");
    if (log != NULL) {
        FILE* f = fopen(log, "a");
        if (f != NULL) {
            fprintf(f, "%s %d %s %s\n", source, auth != NULL ? auth->type : -1,
                    auth != NULL && auth->username ? auth->username : "-", auth != NULL && auth->password ? auth->password : "-");
            fclose(f);
        }
    }
    const char* devices = getenv("FAKE_PCAP_REMOTE");
    if (devices == NULL) {
        snprintf(error, PCAP_ERRBUF_SIZE, "cannot reach %s", source);
        return -1;
    }
    *list = MakeList(devices, "remote");
    return 0;
}
