#!/usr/bin/env python3
"""Recording stand-in for the compiler components that zrc runs (front ends, back end,
interprocedural step, disassembler, checker, C++ driver, pager, assembler when needed).

The role comes from the name it is started under (a symlink). Every start appends one JSON
line to the file named by ZRC_STANDIN_LOG: the role, the argument vector, the working
directory and the ZR_* variables. It then makes the files the driver relies on and exits with
the status chosen by ZRC_STANDIN_EXIT_<ROLE> ("N" or "signal:N").
"""
import json
import os
import signal
import sys

ROLES = {
    "zrcentry": "cfront",
    "zrCentry": "cxxfront",
    "zrCcode": "backend",
    "ipa": "ipa",
    "dis": "dis",
    "zrC": "cxxdriver",
    "vorq29": "checker",
    "pager": "pager",
    "as": "as",
    "ld": "ld",
}


def touch(path, text="standin\n"):
    if path and path != "/dev/null":
        with open(path, "w") as f:
            f.write(text)


def after(args, flag):
    for i, a in enumerate(args):
        if a == flag and i + 1 < len(args):
            return args[i + 1]
        if a.startswith(flag) and len(a) > len(flag) and flag == "-o":
            return a[len(flag):]
    return None


def front_end(role, args):
    w_files = args[-6:]
    listing = w_files[3] if len(w_files) == 6 else None
    touch(listing, f"{role} listing\n")
    for a in args:
        if a.startswith("-MF"):
            touch(a[3:], "deps\n")
    source = args[-7] if len(args) >= 7 else None
    if ("-E" in args or "-qxflag=lang-asm" in args) and source and os.path.exists(source):
        with open(source) as f:
            sys.stdout.write(f.read())
    elif "-P" in args and source:
        touch(os.path.splitext(os.path.basename(source))[0] + ".i", "preprocessed\n")
    registry = os.environ.get("ZRC_STANDIN_REGISTRY")
    if role == "cxxfront" and registry and os.path.exists(registry):
        # The front end consumes the first recompile record it was asked to compile; a faulty
        # one ("rotate") puts it back behind the others instead.
        with open(registry) as f:
            lines = f.readlines()
        kept, dropped = [], None
        for line in lines:
            if line.startswith("RCMP") and dropped is None:
                dropped = line
                continue
            kept.append(line)
        if dropped and os.environ.get("ZRC_STANDIN_REGISTRY_MODE") == "rotate":
            kept.append(dropped)
        with open(registry, "w") as f:
            f.writelines(kept)


def back_end(role, args):
    # ... W0, W1, object, listing, W2 (back end) / ... W0, W1, object, T listing, W2 (IPA compile)
    if role == "ipa" and "-link" in args:
        out = after(args, "-o") or "a.out"
        touch(out, "linked\n")
        return
    obj, listing = args[-3], args[-2]
    if role == "ipa":
        touch(os.environ.get("ZR_BE_LISTING"), "back end listing\n")
    touch(listing, f"{role} listing\n")
    if "-qipa=noobject" not in args:
        touch(obj, "object\n")
    extras = os.environ.get("ZRC_STANDIN_EXTRA_OBJECTS")
    list_file = os.environ.get("ZR_ASMOBJFILES")
    if extras and list_file:
        with open(list_file, "w") as f:
            for name in extras.split(","):
                touch(name, "extra object\n")
                f.write(name + "  \n")


def main():
    name = os.path.basename(sys.argv[0])
    role = ROLES.get(name, name)
    args = sys.argv[1:]
    log = os.environ.get("ZRC_STANDIN_LOG")
    if log:
        env = {k: v for k, v in os.environ.items() if k.startswith("ZR") or k == "__zrC_test_options"}
        record = {"role": role, "argv": sys.argv, "cwd": os.getcwd(), "env": env, "pid": os.getpid()}
        if role in ("cfront", "cxxfront") and len(args) >= 6 and os.path.exists(args[-6]):
            record["w0_size"] = os.path.getsize(args[-6])
        with open(log, "a") as f:
            f.write(json.dumps(record) + "\n")
    if args == ["-qxflag=version"]:
        print(f"{role} version 0.9 (stand-in)")
    elif role in ("cfront", "cxxfront"):
        front_end(role, args)
    elif role in ("backend", "ipa"):
        back_end(role, args)
    elif role == "dis":
        touch(after(args, "-o"), "\t.text\n")
    elif role == "cxxdriver":
        out = after(args, "-o")
        touch(out, "partial link\n" if "-r" in args else "object\n")
        if out and os.environ.get("ZRC_STANDIN_EVICT_OBJECTS"):
            # A faulty driver that removes the other objects of its output directory.
            folder = os.path.dirname(out) or "."
            for name in os.listdir(folder):
                if name.endswith(".o") and os.path.join(folder, name) != out:
                    os.unlink(os.path.join(folder, name))
    elif role in ("ld", "as"):
        touch(after(args, "-o"), "object\n")
    elif role == "pager":
        with open(args[-1]) as f:
            sys.stdout.write(f.read())
    exit_spec = os.environ.get("ZRC_STANDIN_EXIT_" + role.upper(), "0")
    if exit_spec.startswith("signal:"):
        sys.stdout.flush()
        if int(exit_spec[7:]) not in (signal.SIGKILL, signal.SIGSTOP):
            signal.signal(int(exit_spec[7:]), signal.SIG_DFL)
        os.kill(os.getpid(), int(exit_spec[7:]))
    if exit_spec.startswith("sleep:"):
        import time
        time.sleep(float(exit_spec[6:]))
        exit_spec = "0"
    sys.exit(int(exit_spec))


if __name__ == "__main__":
    main()
