/* Relay driver: the stand-in for the file-system driver behind "\\.\VUVORER". It holds no
   behaviour of its own. Each request is pended and handed to the user-mode simulator that
   serves the sending process ("inverted call"); the simulator's answer completes it. */
#include <ntddk.h>

#include "relay_protocol.h"

/* When all 64 slots are taken, a further SERVE fails with STATUS_INSUFFICIENT_RESOURCES. */
#define MAX_SERVERS 64

/* A slot is read and changed under `lock`. nextIrps is set up when the slot is taken, so it must
   not be walked while file is null. */
typedef struct Server {
    PFILE_OBJECT file; /* the simulator's handle on the control device; null when free */
    ULONG processId;   /* 0: every process without a server of its own */
    LIST_ENTRY nextIrps; /* pended IOCTL_KOR_RELAY_NEXT requests */
} Server;

static PDEVICE_OBJECT clientDevice;
static PDEVICE_OBJECT controlDevice;
/* Guards servers, both request lists and lastTag. IRPs are completed after it is released, since
   completion runs code outside this driver. */
static KSPIN_LOCK lock;
static Server servers[MAX_SERVERS];
/* IRP_SERVER stays null here: which simulator gets the request is decided when one asks for work. */
static LIST_ENTRY incoming;  /* client requests not yet handed out */
static LIST_ENTRY delivered; /* client requests handed out, waiting for their answer */
static ULONG lastTag;

/* What a pended client request keeps in its IRP while it waits. */
#define IRP_TAG(irp) ((irp)->Tail.Overlay.DriverContext[0])
/* The simulator's file object, not its slot, so that Answer and Unserve can compare it with the
   handle they were called on. */
#define IRP_SERVER(irp) ((irp)->Tail.Overlay.DriverContext[1])
/* Stored on arrival, because a request may be handed out later in the simulator's own process,
   where the current process id would be the wrong one. */
#define IRP_PROCESS(irp) ((irp)->Tail.Overlay.DriverContext[2])
#define IRP_BITS(irp) ((irp)->Tail.Overlay.DriverContext[3])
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

/* The lock is held by the caller in the three lookups below. */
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

/* Queues an IRP with the cancel routine set; the lock is held by the caller. Returns false when
   the IRP was cancelled before it could be queued. */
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

/* Fills a NEXT IRP with a client request; completed by the caller after the lock is dropped. */
static ULONG_PTR Hand(PIRP next, PIRP client) {
    /* The lock must be held, so that the client IRP cannot be completed while it is read. Its tag,
       process and bits must be set before. */
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(client);
    KorRelayCall *call = next->AssociatedIrp.SystemBuffer;
    ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
    RtlZeroMemory(call, sizeof *call);
    call->tag = (ULONG)(ULONG_PTR)IRP_TAG(client);
    call->processId = (ULONG)(ULONG_PTR)IRP_PROCESS(client);
    call->controlCode = stack->Parameters.DeviceIoControl.IoControlCode;
    /* An input of 200 bytes is handed over as its first 128, with inputLength 128; one of 4 bytes
       keeps its length. outputLength is passed on uncut. */
    call->inputLength = length < KOR_RELAY_DATA_SIZE ? length : KOR_RELAY_DATA_SIZE;
    call->outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    call->clientBits = (ULONG)(ULONG_PTR)IRP_BITS(client);
    RtlCopyMemory(call->data, client->AssociatedIrp.SystemBuffer, call->inputLength);
    return sizeof *call;
}

/* Gives the request to a NEXT that is already waiting, or leaves it on `incoming` for a later one.
   The client's call stays pending until Answer, a cancellation or Unserve completes it. */
static NTSTATUS ClientControl(PIRP irp) {
    KIRQL irql;
    ULONG process = CurrentProcess();
    KeAcquireSpinLock(&lock, &irql);
    Server *server = ServerFor(process);
    /* An open handle can outlive its simulator, so the check made on opening is repeated for each
       request. */
    if (server == NULL) {
        KeReleaseSpinLock(&lock, irql);
        return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    }
    IRP_TAG(irp) = (PVOID)(ULONG_PTR)++lastTag;
    IRP_PROCESS(irp) = (PVOID)(ULONG_PTR)process;
    IRP_BITS(irp) = (PVOID)(ULONG_PTR)ClientBits(irp);
    PIRP next = TakeIrp(&server->nextIrps, NULL);
    IRP_SERVER(irp) = next != NULL ? server->file : NULL;
    BOOLEAN pended = Pend(irp, next != NULL ? &delivered : &incoming);
    /* 0 means that nothing was handed out. The NEXT has left its list by then and must be
       completed either way. */
    ULONG_PTR handed = next != NULL && pended ? Hand(next, irp) : 0;
    KeReleaseSpinLock(&lock, irql);
    if (next != NULL) {
        if (handed != 0) Complete(next, STATUS_SUCCESS, handed);
        else Complete(next, STATUS_RETRY, 0); /* the simulator asks again */
    }
    if (!pended) return Complete(irp, STATUS_CANCELLED, 0);
    /* Once the lock is dropped, another thread may have completed this IRP, so it is not touched
       again. */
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
        InitializeListHead(&server->nextIrps);
        status = STATUS_SUCCESS;
    }
    KeReleaseSpinLock(&lock, irql);
    return Complete(irp, status, 0);
}

static NTSTATUS Next(PIRP irp, PFILE_OBJECT file, ULONG outLength) {
    KIRQL irql;
    /* Hand writes a whole KorRelayCall into this buffer, possibly much later when the IRP is taken
       from nextIrps, so the size is checked before it can be queued. */
    if (outLength < sizeof(KorRelayCall)) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    KeAcquireSpinLock(&lock, &irql);
    Server *server = ServerOf(file);
    if (server == NULL) {
        KeReleaseSpinLock(&lock, irql);
        return Complete(irp, STATUS_INVALID_DEVICE_STATE, 0);
    }
    PIRP client = TakeIrp(&incoming, server);
    if (client != NULL) {
        /* Set before the request joins `delivered`, where Answer and Unserve look for it by this
           file. */
        IRP_SERVER(client) = file;
        ULONG_PTR handed = Hand(irp, client);
        BOOLEAN pended = Pend(client, &delivered);
        KeReleaseSpinLock(&lock, irql);
        /* The simulator still receives the call, and its answer will then get STATUS_NOT_FOUND. */
        if (!pended) Complete(client, STATUS_CANCELLED, 0);
        return Complete(irp, STATUS_SUCCESS, handed);
    }
    BOOLEAN pended = Pend(irp, &server->nextIrps);
    KeReleaseSpinLock(&lock, irql);
    if (!pended) return Complete(irp, STATUS_CANCELLED, 0);
    return STATUS_PENDING;
}

static NTSTATUS Answer(PIRP irp, PFILE_OBJECT file, ULONG inLength) {
    KIRQL irql;
    if (inLength < sizeof(KorRelayAnswer)) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    const KorRelayAnswer *answer = irp->AssociatedIrp.SystemBuffer;
    PIRP client = NULL;
    KeAcquireSpinLock(&lock, &irql);
    for (PLIST_ENTRY entry = delivered.Flink; entry != &delivered; entry = entry->Flink) {
        PIRP candidate = ENTRY_IRP(entry);
        /* The file must match as well as the tag, so a simulator can complete just the requests
           that were handed to it. */
        if ((ULONG)(ULONG_PTR)IRP_TAG(candidate) != answer->tag || IRP_SERVER(candidate) != file) continue;
        if (IoSetCancelRoutine(candidate, NULL) != NULL) {
            RemoveEntryList(entry);
            InitializeListHead(entry);
            client = candidate;
        }
        break;
    }
    KeReleaseSpinLock(&lock, irql);
    if (client == NULL) return Complete(irp, STATUS_NOT_FOUND, 0); /* cancelled meanwhile */
    if (answer->failed) {
        Complete(client, STATUS_UNSUCCESSFUL, 0);
    } else {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(client);
        ULONG length = answer->length;
        /* The length is cut to the answer's data and then to the client's buffer: 200 with a
           64-byte buffer becomes 128, then 64. */
        if (length > KOR_RELAY_DATA_SIZE) length = KOR_RELAY_DATA_SIZE;
        if (length > stack->Parameters.DeviceIoControl.OutputBufferLength)
            length = stack->Parameters.DeviceIoControl.OutputBufferLength;
        RtlCopyMemory(client->AssociatedIrp.SystemBuffer, answer->data, length);
        Complete(client, STATUS_SUCCESS, length);
    }
    return Complete(irp, STATUS_SUCCESS, 0);
}

/* A simulator went away: everything it left pending, and every client request it was meant to
   answer, completes now so that nothing hangs. */
static void Unserve(PFILE_OBJECT file) {
    KIRQL irql;
    LIST_ENTRY finished;
    InitializeListHead(&finished);
    KeAcquireSpinLock(&lock, &irql);
    /* Null for a handle that never served, and on CLOSE when CLEANUP has already done the work. */
    Server *server = ServerOf(file);
    if (server != NULL) {
        PIRP irp;
        while ((irp = TakeIrp(&server->nextIrps, NULL)) != NULL) InsertTailList(&finished, IRP_ENTRY(irp));
        while ((irp = TakeIrp(&incoming, server)) != NULL) InsertTailList(&finished, IRP_ENTRY(irp));
        for (PLIST_ENTRY entry = delivered.Flink; entry != &delivered;) {
            irp = ENTRY_IRP(entry);
            /* Step on before the IRP is moved, as InsertTailList overwrites its links. */
            entry = entry->Flink;
            if (IRP_SERVER(irp) == file && IoSetCancelRoutine(irp, NULL) != NULL) {
                RemoveEntryList(IRP_ENTRY(irp));
                InsertTailList(&finished, IRP_ENTRY(irp));
            }
        }
        /* Freed last: ServerFor skips free slots, so clearing file earlier would keep the loop
           over `incoming` from finding this server's requests. */
        server->file = NULL;
    }
    KeReleaseSpinLock(&lock, irql);
    while (!IsListEmpty(&finished)) {
        PIRP irp = ENTRY_IRP(RemoveHeadList(&finished));
        Complete(irp, STATUS_CANCELLED, 0);
    }
}

/* Handles all major functions of both devices. Requests on the client device are relayed; on the
   control device a simulator calls SERVE once, then NEXT and ANSWER in turn. */
static NTSTATUS NTAPI Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    KIRQL irql;
    if (device == clientDevice) {
        switch (stack->MajorFunction) {
        case IRP_MJ_CREATE:
            KeAcquireSpinLock(&lock, &irql);
            BOOLEAN served = ServerFor(CurrentProcess()) != NULL;
            KeReleaseSpinLock(&lock, irql);
            /* With no simulator for the process there is no driver to open. */
            return Complete(irp, served ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND, 0);
        case IRP_MJ_DEVICE_CONTROL:
            return ClientControl(irp);
        default:
            return Complete(irp, STATUS_SUCCESS, 0);
        }
    }
    switch (stack->MajorFunction) {
    case IRP_MJ_DEVICE_CONTROL:
        switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_KOR_RELAY_SERVE:
            return Serve(irp, stack->FileObject, stack->Parameters.DeviceIoControl.InputBufferLength);
        case IOCTL_KOR_RELAY_NEXT:
            return Next(irp, stack->FileObject, stack->Parameters.DeviceIoControl.OutputBufferLength);
        case IOCTL_KOR_RELAY_ANSWER:
            return Answer(irp, stack->FileObject, stack->Parameters.DeviceIoControl.InputBufferLength);
        default:
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        }
    /* CLEANUP comes when the last handle closes, even with requests pending. Pended NEXT calls
       hold the file object, so waiting for CLOSE alone would leave them hanging. */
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
        /* Leaves nothing behind on failure: the pointer is cleared, so Unload does not delete the
           device a second time. */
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
    /* The lock and lists must be ready before the first device exists, as requests can arrive from
       then on. */
    KeInitializeSpinLock(&lock);
    InitializeListHead(&incoming);
    InitializeListHead(&delivered);
    for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) driver->MajorFunction[i] = Dispatch;
    driver->DriverUnload = Unload;
    NTSTATUS status = MakeDevice(driver, L"\\Device\\VUVORER", L"\\DosDevices\\VUVORER", &clientDevice);
    if (NT_SUCCESS(status))
        status = MakeDevice(driver, L"\\Device\\VUVORERSIM", L"\\DosDevices\\VUVORERSIM", &controlDevice);
    /* Windows does not call DriverUnload when DriverEntry fails, so the cleanup is done here. */
    if (!NT_SUCCESS(status)) Unload(driver);
    return status;
}
