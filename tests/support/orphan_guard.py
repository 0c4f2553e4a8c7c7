"""Ends a test server when the test that started it is gone, so a crashed or
killed test never leaves a server holding its pipes (and CTest waiting)."""
import os
import threading
import time


def exit_with_parent():
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
