/* Relay driver: the stand-in for the file-system driver behind "\\.\VUVORER". It holds no
   behaviour of its own. Each request is pended and handed to the user-mode simulator that
   serves the sending process ("inverted call"); the simulator's answer completes it. When a
   client's handle is cleaned up, what it left pending is cancelled and the simulator is told. */
#include <ntddk.h>

#include "relay_protocol.h"

#define MAX_SERVERS 64
/* Requests handed out and not yet answered are kept by tag in this many lists, so that an
   answer finds its request quickly among thousands of pended waits. */
#define DELIVERED_LISTS 256
#define POOL_TAG 0x6c526f4b /* 'KoRl' */

typedef struct Server {
    PFILE_OBJECT file; /* the simulator's handle on the control device; null when free */
    ULONG processId;   /* 0: every process without a server of its own */
    LIST_ENTRY exchanges; /* pended IOCTL_KOR_RELAY_EXCHANGE requests, waiting for a call */
    LIST_ENTRY cleanups;  /* ClientHandles cleaned up, not yet handed out */
} Server;

/* A client's handle to "\\.\VUVORER": kept in its file object from its create to its cleanup,
   and then handed to the simulator as the news of that cleanup. */
typedef struct ClientHandle {
    LIST_ENTRY entry; /* in openHandles, then in a server's cleanups */
    ULONG id;
    ULONG processId;
    ULONG handlesLeft;
} ClientHandle;

static PDEVICE_OBJECT clientDevice;
static PDEVICE_OBJECT controlDevice;
static KSPIN_LOCK lock;
static Server servers[MAX_SERVERS];
static LIST_ENTRY openHandles;
static LIST_ENTRY incoming;                   /* client requests not yet handed out */
static LIST_ENTRY delivered[DELIVERED_LISTS]; /* handed out, waiting for their answer */
static ULONG lastTag, lastHandle;

/* What a pended client request keeps in its IRP while it waits. */
#define IRP_TAG(irp) ((irp)->Tail.Overlay.DriverContext[0])
#define IRP_SERVER(irp) ((irp)->Tail.Overlay.DriverContext[1])
#define IRP_PROCESS(irp) ((irp)->Tail.Overlay.DriverContext[2])
#define IRP_BITS(irp) ((irp)->Tail.Overlay.DriverContext[3])
#define IRP_FILE(irp) (IoGetCurrentIrpStackLocation(irp)->FileObject)
#define IRP_ENTRY(irp) (&(irp)->Tail.Overlay.ListEntry)
#define ENTRY_IRP(entry) CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry)

/* The IRP must not be touched after this call. The status is returned so that a dispatch routine
   can pass it straight on. */
static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static ULONG CurrentProcess(void) { return (ULONG)(ULONG_PTR)PsGetCurrentProcessId(); }

/* A 64-bit Windows runs 32-bit processes beside 64-bit ones; a 32-bit one runs 32-bit only. */
static ULONG ClientBits(PIRP irp) {
#ifdef _WIN64
    return IoIs32bitProcess(irp) ? 32 : 64;
#else
    (void)irp;
    return 32;
#endif
}

/* A number for a tag or a handle: counts up and never gives 0, which means "none". */
static ULONG NextNumber(ULONG *last) {
    if (++*last == 0) ++*last;
    return *last;
}

static PLIST_ENTRY DeliveredList(ULONG tag) { return &delivered[tag % DELIVERED_LISTS]; }

/* The lock is held by the caller in the lookups and list operations below. */
static Server *ServerOf(PFILE_OBJECT file) {
    for (int i = 0; i < MAX_SERVERS; ++i) {
        /* A null file matches the first free slot, which is how Serve finds one. */
        if (servers[i].file == file) return &servers[i];
    }
    return NULL;
}

/* A server registered for exactly this process wins over one registered for 0, whatever their
   order. With slots for 0 and 500, process 500 gets the second and process 700 the first. Among
   equals the lowest slot wins. */
static Server *ServerFor(ULONG processId) {
    Server *any = NULL;
    for (int i = 0; i < MAX_SERVERS; ++i) {
        if (servers[i].file == NULL) continue;
        if (servers[i].processId == processId) return &servers[i];
        if (servers[i].processId == 0 && any == NULL) any = &servers[i];
    }
    return any;
}

/* Takes the first IRP of a list whose cancellation has not begun; one being cancelled stays
   for its cancel routine to remove. */
static PIRP TakeIrp(PLIST_ENTRY list, Server *server) {
    for (PLIST_ENTRY entry = list->Flink; entry != list; entry = entry->Flink) {
        PIRP irp = ENTRY_IRP(entry);
        /* The server is looked up afresh for each request, so one that arrived under a general
           server goes to a specific one registered since. A null server takes from the list
           without this test. */
        if (server != NULL && ServerFor((ULONG)(ULONG_PTR)IRP_PROCESS(irp)) != server) continue;
        /* Whoever swaps the cancel routine out owns the IRP. Null means that cancellation got
           there first and CancelPended will complete it; taking it here as well would complete it
           twice. */
        if (IoSetCancelRoutine(irp, NULL) == NULL) continue;
        RemoveEntryList(entry);
        InitializeListHead(entry);
        return irp;
    }
    return NULL;
}

/* Moves to `finished` every IRP of a list whose cancellation has not begun and that came on the
   client handle `client`, or, with no client named, that the simulator's handle `server` was
   to answer. */
static void TakeAll(PLIST_ENTRY list, PFILE_OBJECT client, PFILE_OBJECT server, PLIST_ENTRY finished) {
    for (PLIST_ENTRY entry = list->Flink; entry != list;) {
        PIRP irp = ENTRY_IRP(entry);
        entry = entry->Flink;
        BOOLEAN mine = client != NULL ? IRP_FILE(irp) == client : IRP_SERVER(irp) == server;
        if (mine && IoSetCancelRoutine(irp, NULL) != NULL) {
            RemoveEntryList(IRP_ENTRY(irp));
            InsertTailList(finished, IRP_ENTRY(irp));
        }
    }
}

static void CancelAll(PLIST_ENTRY finished) {
    while (!IsListEmpty(finished)) Complete(ENTRY_IRP(RemoveHeadList(finished)), STATUS_CANCELLED, 0);
}

/* Works for whichever list the IRP is on, since unlinking needs only the entry itself. */
static VOID NTAPI CancelPended(PDEVICE_OBJECT device, PIRP irp) {
    KIRQL irql;
    (void)device;
    /* The I/O manager calls with its cancel lock held, and this routine must release it. Until
       `lock` is taken the IRP stays linked, and the other paths leave it alone because its cancel
       routine is already gone. */
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KeAcquireSpinLock(&lock, &irql);
    RemoveEntryList(IRP_ENTRY(irp));
    InitializeListHead(IRP_ENTRY(irp));
    KeReleaseSpinLock(&lock, irql);
    Complete(irp, STATUS_CANCELLED, 0);
}

/* Queues an IRP with the cancel routine set. Returns false when the IRP was cancelled before
   it could be queued. */
static BOOLEAN Pend(PIRP irp, PLIST_ENTRY list) {
    IoMarkIrpPending(irp);
    InsertTailList(list, IRP_ENTRY(irp));
    IoSetCancelRoutine(irp, CancelPended);
    /* Cancellation may have come before the routine was set, in which case nobody would call it.
       If the second swap returns null, CancelPended is already under way and waits for the lock,
       so the IRP counts as queued. */
    if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
        RemoveEntryList(IRP_ENTRY(irp));
        return FALSE;
    }
    return TRUE;
}

/* Fills an EXCHANGE IRP with a client request; completed by the caller after the lock is
   dropped. */
static ULONG_PTR Hand(PIRP exchange, PIRP client) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(client);
    KorRelayCall *call = exchange->AssociatedIrp.SystemBuffer;
    ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
    RtlZeroMemory(call, sizeof *call);
    call->tag = (ULONG)(ULONG_PTR)IRP_TAG(client);
    call->kind = KOR_RELAY_REQUEST;
    call->processId = (ULONG)(ULONG_PTR)IRP_PROCESS(client);
    call->handle = ((ClientHandle *)stack->FileObject->FsContext)->id;
    call->controlCode = stack->Parameters.DeviceIoControl.IoControlCode;
    call->inputLength = length < KOR_RELAY_DATA_SIZE ? length : KOR_RELAY_DATA_SIZE;
    call->outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    call->clientBits = (ULONG)(ULONG_PTR)IRP_BITS(client);
    RtlCopyMemory(call->data, client->AssociatedIrp.SystemBuffer, call->inputLength);
    return sizeof *call;
}

/* Fills an EXCHANGE IRP with the cleanup of a client handle. */
static ULONG_PTR HandCleanup(PIRP exchange, const ClientHandle *handle) {
    KorRelayCall *call = exchange->AssociatedIrp.SystemBuffer;
    RtlZeroMemory(call, sizeof *call);
    call->kind = KOR_RELAY_CLEANUP;
    call->processId = handle->processId;
    call->handle = handle->id;
    call->handlesLeft = handle->handlesLeft;
    return sizeof *call;
}

static NTSTATUS OpenClient(PIRP irp, PFILE_OBJECT file) {
    KIRQL irql;
    ULONG process = CurrentProcess();
    ClientHandle *handle = ExAllocatePoolWithTag(NonPagedPool, sizeof *handle, POOL_TAG);
    if (handle == NULL) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    KeAcquireSpinLock(&lock, &irql);
    BOOLEAN served = ServerFor(process) != NULL;
    if (served) {
        handle->id = NextNumber(&lastHandle);
        handle->processId = process;
        InsertTailList(&openHandles, &handle->entry);
        file->FsContext = handle;
    }
    KeReleaseSpinLock(&lock, irql);
    if (served) return Complete(irp, STATUS_SUCCESS, 0);
    /* With no simulator for the process there is no driver to open. */
    ExFreePoolWithTag(handle, POOL_TAG);
    return Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND, 0);
}

/* A client's handle is cleaned up: as a driver completes the pended requests of a file object
   at its cleanup, what the handle left pending is cancelled, and the simulator that serves its
   process is told, with the number of that process's handles still open. */
static void CloseClient(PFILE_OBJECT file) {
    KIRQL irql;
    LIST_ENTRY finished;
    PIRP exchange = NULL;
    ULONG_PTR handed = 0;
    InitializeListHead(&finished);
    KeAcquireSpinLock(&lock, &irql);
    ClientHandle *handle = file->FsContext;
    file->FsContext = NULL;
    if (handle != NULL) {
        RemoveEntryList(&handle->entry);
        handle->handlesLeft = 0;
        for (PLIST_ENTRY entry = openHandles.Flink; entry != &openHandles; entry = entry->Flink)
            handle->handlesLeft += CONTAINING_RECORD(entry, ClientHandle, entry)->processId == handle->processId;
        TakeAll(&incoming, file, NULL, &finished);
        for (int i = 0; i < DELIVERED_LISTS; ++i) TakeAll(&delivered[i], file, NULL, &finished);
        Server *server = ServerFor(handle->processId);
        exchange = server != NULL ? TakeIrp(&server->exchanges, NULL) : NULL;
        if (exchange != NULL) {
            handed = HandCleanup(exchange, handle);
        } else if (server != NULL) {
            InsertTailList(&server->cleanups, &handle->entry);
            handle = NULL; /* handed out with the next exchange */
        }
    }
    KeReleaseSpinLock(&lock, irql);
    CancelAll(&finished);
    if (exchange != NULL) Complete(exchange, STATUS_SUCCESS, handed);
    if (handle != NULL) ExFreePoolWithTag(handle, POOL_TAG);
}

static NTSTATUS ClientControl(PIRP irp) {
    KIRQL irql;
    ULONG process = CurrentProcess();
    KeAcquireSpinLock(&lock, &irql);
    Server *server = ServerFor(process);
    if (server == NULL) {
        KeReleaseSpinLock(&lock, irql);
        return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    }
    IRP_TAG(irp) = (PVOID)(ULONG_PTR)NextNumber(&lastTag);
    IRP_PROCESS(irp) = (PVOID)(ULONG_PTR)process;
    IRP_BITS(irp) = (PVOID)(ULONG_PTR)ClientBits(irp);
    PIRP exchange = TakeIrp(&server->exchanges, NULL);
    IRP_SERVER(irp) = exchange != NULL ? server->file : NULL;
    PLIST_ENTRY list = exchange != NULL ? DeliveredList((ULONG)(ULONG_PTR)IRP_TAG(irp)) : &incoming;
    BOOLEAN pended = Pend(irp, list);
    ULONG_PTR handed = exchange != NULL && pended ? Hand(exchange, irp) : 0;
    KeReleaseSpinLock(&lock, irql);
    if (exchange != NULL) {
        if (handed != 0) Complete(exchange, STATUS_SUCCESS, handed);
        else Complete(exchange, STATUS_RETRY, 0); /* the simulator asks again */
    }
    if (!pended) return Complete(irp, STATUS_CANCELLED, 0);
    return STATUS_PENDING;
}

static NTSTATUS Serve(PIRP irp, PFILE_OBJECT file, ULONG inLength) {
    KIRQL irql;
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (inLength < sizeof(KorRelayServe)) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    ULONG process = ((KorRelayServe *)irp->AssociatedIrp.SystemBuffer)->processId;
    KeAcquireSpinLock(&lock, &irql);
    Server *server = ServerOf(file);
    if (server == NULL) server = ServerOf(NULL);
    if (server != NULL) {
        server->file = file;
        server->processId = process;
        InitializeListHead(&server->exchanges);
        InitializeListHead(&server->cleanups);
        status = STATUS_SUCCESS;
    }
    KeReleaseSpinLock(&lock, irql);
    return Complete(irp, status, 0);
}

/* Completes the client request that an answer names; false when it is not waiting (it was
   cancelled meanwhile). */
static BOOLEAN AnswerClient(const KorRelayAnswer *answer, PFILE_OBJECT file) {
    KIRQL irql;
    PIRP client = NULL;
    PLIST_ENTRY list = DeliveredList(answer->tag);
    KeAcquireSpinLock(&lock, &irql);
    for (PLIST_ENTRY entry = list->Flink; entry != list; entry = entry->Flink) {
        PIRP candidate = ENTRY_IRP(entry);
        if ((ULONG)(ULONG_PTR)IRP_TAG(candidate) != answer->tag || IRP_SERVER(candidate) != file) continue;
        if (IoSetCancelRoutine(candidate, NULL) != NULL) {
            RemoveEntryList(entry);
            InitializeListHead(entry);
            client = candidate;
        }
        break;
    }
    KeReleaseSpinLock(&lock, irql);
    if (client == NULL) return FALSE;
    if (answer->failed) {
        Complete(client, STATUS_UNSUCCESSFUL, 0);
    } else {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(client);
        ULONG length = answer->length;
        if (length > KOR_RELAY_DATA_SIZE) length = KOR_RELAY_DATA_SIZE;
        if (length > stack->Parameters.DeviceIoControl.OutputBufferLength)
            length = stack->Parameters.DeviceIoControl.OutputBufferLength;
        RtlCopyMemory(client->AssociatedIrp.SystemBuffer, answer->data, length);
        Complete(client, STATUS_SUCCESS, length);
    }
    return TRUE;
}

static NTSTATUS Answer(PIRP irp, PFILE_OBJECT file, ULONG inLength) {
    if (inLength < sizeof(KorRelayAnswer)) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    BOOLEAN answered = AnswerClient(irp->AssociatedIrp.SystemBuffer, file);
    return Complete(irp, answered ? STATUS_SUCCESS : STATUS_NOT_FOUND, 0);
}

/* Answers the call the simulator took last, if it names one, then hands it the next call: a
   cleanup first, else a client request, else the IRP waits for one. The answer comes in the
   buffer that the call goes out in, so it is read whole first. */
static NTSTATUS Exchange(PIRP irp, PFILE_OBJECT file, ULONG inLength, ULONG outLength) {
    KIRQL irql;
    if (inLength < sizeof(KorRelayAnswer) || outLength < sizeof(KorRelayCall))
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    KorRelayAnswer answer = *(const KorRelayAnswer *)irp->AssociatedIrp.SystemBuffer;
    if (answer.tag != 0) AnswerClient(&answer, file);
    KeAcquireSpinLock(&lock, &irql);
    Server *server = ServerOf(file);
    if (server == NULL) {
        KeReleaseSpinLock(&lock, irql);
        return Complete(irp, STATUS_INVALID_DEVICE_STATE, 0);
    }
    if (!IsListEmpty(&server->cleanups)) {
        ClientHandle *handle = CONTAINING_RECORD(RemoveHeadList(&server->cleanups), ClientHandle, entry);
        ULONG_PTR handed = HandCleanup(irp, handle);
        KeReleaseSpinLock(&lock, irql);
        ExFreePoolWithTag(handle, POOL_TAG);
        return Complete(irp, STATUS_SUCCESS, handed);
    }
    PIRP client = TakeIrp(&incoming, server);
    if (client != NULL) {
        IRP_SERVER(client) = file;
        ULONG_PTR handed = Hand(irp, client);
        BOOLEAN pended = Pend(client, DeliveredList((ULONG)(ULONG_PTR)IRP_TAG(client)));
        KeReleaseSpinLock(&lock, irql);
        if (!pended) Complete(client, STATUS_CANCELLED, 0);
        return Complete(irp, STATUS_SUCCESS, handed);
    }
    IRP_SERVER(irp) = file;
    BOOLEAN pended = Pend(irp, &server->exchanges);
    KeReleaseSpinLock(&lock, irql);
    if (!pended) return Complete(irp, STATUS_CANCELLED, 0);
    return STATUS_PENDING;
}

/* A simulator ends its service or goes away: everything it left pending, and every client
   request it was meant to answer, completes now so that nothing hangs; the cleanups it was to
   hear of are dropped. */
static void Unserve(PFILE_OBJECT file) {
    KIRQL irql;
    LIST_ENTRY finished, cleanups;
    InitializeListHead(&finished);
    InitializeListHead(&cleanups);
    KeAcquireSpinLock(&lock, &irql);
    Server *server = ServerOf(file);
    if (server != NULL) {
        PIRP irp;
        TakeAll(&server->exchanges, NULL, file, &finished);
        while ((irp = TakeIrp(&incoming, server)) != NULL) InsertTailList(&finished, IRP_ENTRY(irp));
        for (int i = 0; i < DELIVERED_LISTS; ++i) TakeAll(&delivered[i], NULL, file, &finished);
        while (!IsListEmpty(&server->cleanups)) InsertTailList(&cleanups, RemoveHeadList(&server->cleanups));
        server->file = NULL;
    }
    KeReleaseSpinLock(&lock, irql);
    CancelAll(&finished);
    while (!IsListEmpty(&cleanups))
        ExFreePoolWithTag(CONTAINING_RECORD(RemoveHeadList(&cleanups), ClientHandle, entry), POOL_TAG);
}

static NTSTATUS NTAPI Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (device == clientDevice) {
        switch (stack->MajorFunction) {
        case IRP_MJ_CREATE:
            return OpenClient(irp, stack->FileObject);
        case IRP_MJ_DEVICE_CONTROL:
            return ClientControl(irp);
        /* Windows sends the cleanup, then the close; Wine sends only the close. */
        case IRP_MJ_CLEANUP:
        case IRP_MJ_CLOSE:
            CloseClient(stack->FileObject);
            return Complete(irp, STATUS_SUCCESS, 0);
        default:
            return Complete(irp, STATUS_SUCCESS, 0);
        }
    }
    switch (stack->MajorFunction) {
    case IRP_MJ_DEVICE_CONTROL:
        switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_KOR_RELAY_SERVE:
            return Serve(irp, stack->FileObject, stack->Parameters.DeviceIoControl.InputBufferLength);
        case IOCTL_KOR_RELAY_EXCHANGE:
            return Exchange(irp, stack->FileObject, stack->Parameters.DeviceIoControl.InputBufferLength,
                            stack->Parameters.DeviceIoControl.OutputBufferLength);
        case IOCTL_KOR_RELAY_ANSWER:
            return Answer(irp, stack->FileObject, stack->Parameters.DeviceIoControl.InputBufferLength);
        case IOCTL_KOR_RELAY_UNSERVE:
            Unserve(stack->FileObject);
            return Complete(irp, STATUS_SUCCESS, 0);
        default:
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        }
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
        Unserve(stack->FileObject);
        return Complete(irp, STATUS_SUCCESS, 0);
    default:
        return Complete(irp, STATUS_SUCCESS, 0);
    }
}
static NTSTATUS MakeDevice(PDRIVER_OBJECT driver, PCWSTR name, PCWSTR link, PDEVICE_OBJECT *device) {
    UNICODE_STRING deviceName, linkName;
    RtlInitUnicodeString(&deviceName, name);
    RtlInitUnicodeString(&linkName, link);
    NTSTATUS status = IoCreateDevice(driver, 0, &deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, device);
    if (!NT_SUCCESS(status)) return status;
    (*device)->Flags |= DO_BUFFERED_IO;
    status = IoCreateSymbolicLink(&linkName, &deviceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(*device);
        *device = NULL;
    }
    return status;
}

/* Also called by DriverEntry after a partial start, hence the null checks. */
static VOID NTAPI Unload(PDRIVER_OBJECT driver) {
    UNICODE_STRING link;
    (void)driver;
    RtlInitUnicodeString(&link, L"\\DosDevices\\VUVORER");
    IoDeleteSymbolicLink(&link);
    RtlInitUnicodeString(&link, L"\\DosDevices\\VUVORERSIM");
    IoDeleteSymbolicLink(&link);
    if (clientDevice != NULL) IoDeleteDevice(clientDevice);
    if (controlDevice != NULL) IoDeleteDevice(controlDevice);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    (void)registryPath;
    KeInitializeSpinLock(&lock);
    InitializeListHead(&openHandles);
    InitializeListHead(&incoming);
    for (int i = 0; i < DELIVERED_LISTS; ++i) InitializeListHead(&delivered[i]);
    for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) driver->MajorFunction[i] = Dispatch;
    driver->DriverUnload = Unload;
    NTSTATUS status = MakeDevice(driver, L"\\Device\\VUVORER", L"\\DosDevices\\VUVORER", &clientDevice);
    if (NT_SUCCESS(status))
        status = MakeDevice(driver, L"\\Device\\VUVORERSIM", L"\\DosDevices\\VUVORERSIM", &controlDevice);
    if (!NT_SUCCESS(status)) Unload(driver);
    return status;
}
