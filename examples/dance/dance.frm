; Poses of the dancing robot. Widths in microseconds.

[Frame 0]
; still
channel0 = 1500
channel1 = 1500
channel2 = 1500
channel3 = 1500

[Frame 1]
; arms up left, head left, hip left
channel0 = 1900
channel1 = 1300
channel2 = 1350
channel3 = 1400

[Frame 2]
; arms up right, head right, hip right
channel0 = 1700
channel1 = 1100
channel2 = 1650
channel3 = 1600

[Frame 3]
; arms out
channel0 = 1150
channel1 = 1850
channel2 = 1500
channel3 = 1500

[Frame 4]
; arms in, head down
channel0 = 1650
channel1 = 1350
channel2 = 1550
channel3 = 1500
