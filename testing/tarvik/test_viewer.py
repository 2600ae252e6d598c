"""tarvik end to end: the interactive viewer (filled in with the viewer tests)."""
import unittest

if __name__ == "__main__":
    unittest.main()
