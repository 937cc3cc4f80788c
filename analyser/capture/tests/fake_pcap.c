/* A stand-in for the capture library in the live-capture tests: "devices" are capture files.
 * pcap_findalldevs lists the paths of FAKE_PCAP_DEVICES (separated by ';'), pcap_create opens
 * such a path as an offline source, the settings before activation do nothing; every other
 * function is the real library's (this module depends on it). The remote functions list the
 * devices of FAKE_PCAP_REMOTE and record the credentials they were given in FAKE_PCAP_AUTH_LOG.
 * With FAKE_PCAP_HOLD set, a device that has replayed its file goes on as a quiet interface
 * (timeouts every 20 ms) until pcap_breakloop. With FAKE_PCAP_FAIL_AFTER=N the device "goes away"
 * after N frames: pcap_next_ex reports an error, as the real library does for a removed interface.
 * FAKE_PCAP_BUFFER_LOG names a file that receives each kernel buffer size asked for, one a line.
 * FAKE_PCAP_DROPS=N makes pcap_stats report N frames dropped. */
#include <dlfcn.h>
#include <pcap/pcap.h>
#include <stdatomic.h>
#include <time.h>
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

static atomic_int g_broken;
static atomic_int g_frames;
static atomic_int g_gone;

pcap_t* pcap_create(const char* source, char* error) {
    atomic_store(&g_broken, 0);
    atomic_store(&g_frames, 0);
    atomic_store(&g_gone, 0);
    return pcap_open_offline(source, error);
}

/* The real library's function of that name (this module's own definitions shadow them). */
static void* Real(const char* name) {
    void* real = dlopen("libpcap.so.0.8", RTLD_NOW | RTLD_NOLOAD);
    return real != NULL ? dlsym(real, name) : NULL;
}

/* Called by name from this module, pcap_next_ex would bind to the real library's. */
static int NextFrame(pcap_t* p, struct pcap_pkthdr** header, const u_char** data) {
    typedef int (*NextEx)(pcap_t*, struct pcap_pkthdr**, const u_char**);
    static NextEx next = NULL;
    if (next == NULL) next = (NextEx)Real("pcap_next_ex");
    if (next == NULL) return -1;
    const char* failAfter = getenv("FAKE_PCAP_FAIL_AFTER");
    if (failAfter != NULL && atomic_load(&g_frames) >= atoi(failAfter)) {
        atomic_store(&g_gone, 1);
        return PCAP_ERROR;
    }
    const int result = next(p, header, data);
    if (result == 1) atomic_fetch_add(&g_frames, 1);
    if (result != PCAP_ERROR_BREAK || getenv("FAKE_PCAP_HOLD") == NULL) return result;
    if (atomic_exchange(&g_broken, 0) != 0) return PCAP_ERROR_BREAK;
    const struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, NULL);
    return 0;
}

/* Frames as this module's pcap_next_ex gives them, at most 64 per call as a block of the kernel's ring
 * would give them: the number handed to the callback, 0 after a time-out with none, -2 at the end
 * of the file or after a break with none, -1 on an error with none. */
int pcap_dispatch(pcap_t* p, int count, pcap_handler callback, u_char* user) {
    int n = 0;
    while (count <= 0 ? n < 64 : n < count) {
        struct pcap_pkthdr* header = NULL;
        const u_char* data = NULL;
        const int result = NextFrame(p, &header, &data);
        if (result == 1) {
            callback(user, header, data);
            ++n;
            continue;
        }
        if (n > 0 || result == 0) return n;
        return result == PCAP_ERROR_BREAK ? PCAP_ERROR_BREAK : PCAP_ERROR;
    }
    return n;
}

int pcap_next_ex(pcap_t* p, struct pcap_pkthdr** header, const u_char** data) { return NextFrame(p, header, data); }

void pcap_breakloop(pcap_t* p) {
    typedef void (*BreakLoop)(pcap_t*);
    static BreakLoop real = NULL;
    if (real == NULL) real = (BreakLoop)Real("pcap_breakloop");
    atomic_store(&g_broken, 1);
    if (real != NULL) real(p);
}
int pcap_set_snaplen(pcap_t* p, int n) { (void)p; (void)n; return 0; }
int pcap_set_promisc(pcap_t* p, int n) { (void)p; (void)n; return 0; }
int pcap_set_timeout(pcap_t* p, int n) { (void)p; (void)n; return 0; }
int pcap_set_buffer_size(pcap_t* p, int n) {
    (void)p;
    const char* log = getenv("FAKE_PCAP_BUFFER_LOG");
    FILE* f = log != NULL ? fopen(log, "a") : NULL;
    if (f != NULL) {
        fprintf(f, "%d\n", n);
        fclose(f);
    }
    return 0;
}

char* pcap_geterr(pcap_t* p) {
    typedef char* (*GetErr)(pcap_t*);
    static GetErr real = NULL;
    static char gone[] = "The interface disappeared";
    if (atomic_load(&g_gone) != 0) return gone;
    if (real == NULL) real = (GetErr)Real("pcap_geterr");
    return real != NULL ? real(p) : gone;
}
int pcap_activate(pcap_t* p) { (void)p; return 0; }

int pcap_stats(pcap_t* p, struct pcap_stat* stats) {
    typedef int (*Stats)(pcap_t*, struct pcap_stat*);
    static Stats real = NULL;
    const char* drops = getenv("FAKE_PCAP_DROPS");
    if (drops != NULL) {
        memset(stats, 0, sizeof *stats);
        stats->ps_recv = (u_int)atomic_load(&g_frames);
        stats->ps_drop = (u_int)atoi(drops);
        return 0;
    }
    if (real == NULL) real = (Stats)Real("pcap_stats");
    return real != NULL ? real(p, stats) : -1;
}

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
