x = f"{f"{f"{f"{f"{x}"}"}"}"}"
import a
